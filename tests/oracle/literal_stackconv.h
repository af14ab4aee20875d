#pragma once

#include <cstdint>

#include "stackconv/stack_geometry.h"

namespace nlstack::oracle {

using nlstack::HalfSizes;

void stackConvolve(const double* image, int32_t M, int32_t N, const double* filterBank, int32_t B,
                   HalfSizes h, const double* stack, double* out);
void stackConvolveAdjoint(const double* images, const double* filterBank, int32_t B, HalfSizes h,
                          int32_t M, int32_t N, const double* stack, double* out);

}  // namespace nlstack::oracle
