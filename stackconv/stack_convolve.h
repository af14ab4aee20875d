#pragma once

#include <cstdint>

#include "stackconv/stack_convolve_kernels.h"
#include "stackconv/stack_geometry.h"

namespace nlstack {

// Forward stack convolution: out[pix + b*MN] gathers weight * image(sample)
// over pixel pix's stack, for B kernels. out must arrive zero-filled.
void stackConvolve(const double* image, int32_t M, int32_t N, const double* filterBank, int32_t B,
                   HalfSizes h, const double* stack, double* out);
// The same with a given kernel set (the tests run kernels of every vector
// shape through it).
void stackConvolveWith(const stackkernels::KernelSet& kernels, const double* image, int32_t M, int32_t N,
                       const double* filterBank, int32_t B, HalfSizes h, const double* stack, double* out);

}  // namespace nlstack
