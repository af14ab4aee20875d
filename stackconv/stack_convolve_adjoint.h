#pragma once

#include <cstdint>

#include "stackconv/stack_convolve_kernels.h"
#include "stackconv/stack_geometry.h"

namespace nlstack {

// Transpose of stackConvolve, kernel by kernel: scatters weight * images[pix +
// b*MN] into out[sample + b*MN]. Every output element receives its terms in
// ascending (pix, n, dr, dc) order; out must arrive zero-filled.
void stackConvolveAdjoint(const double* images, const double* filterBank, int32_t B, HalfSizes h,
                          int32_t M, int32_t N, const double* stack, double* out);
// The same with a given kernel set (the tests run kernels of every vector
// shape through it). runsOf > 0 splits the output as runsOf threads would,
// whatever number of threads runs the call (the benchmark's measure of what
// the split alone costs); 0 splits it for the threads of the call.
void stackConvolveAdjointWith(const stackkernels::KernelSet& kernels, const double* images,
                              const double* filterBank, int32_t B, HalfSizes h, int32_t M, int32_t N,
                              const double* stack, double* out, int runsOf = 0);

}  // namespace nlstack
