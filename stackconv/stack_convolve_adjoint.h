#pragma once

#include <cstdint>

#include "stackconv/stack_geometry.h"

namespace nlstack {

// Transpose of stackConvolve, kernel by kernel: scatters weight * images[pix +
// b*MN] into out[sample + b*MN]. Every output element receives its terms in
// ascending (pix, n, dr, dc) order; out must arrive zero-filled.
void stackConvolveAdjoint(const double* images, const double* filterBank, int32_t B, HalfSizes h,
                          int32_t M, int32_t N, const double* stack, double* out);

}  // namespace nlstack
