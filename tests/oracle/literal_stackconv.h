// The literal stack convolutions, the oracle of both fast paths. They decode
// the filter size, address the weights and clamp the samples themselves,
// straight from the definitions, and share nothing with stackconv/.
#pragma once

#include <cstdint>

namespace nlstack::oracle {

// filterSize: the three elements as a module receives them (row, column and
// plane size), each finite and within the 32-bit range.
void stackConvolve(const double* image, int32_t M, int32_t N, const double* filterBank, int32_t B,
                   const double* filterSize, const double* stack, double* out);
void stackConvolveAdjoint(const double* images, const double* filterBank, int32_t B, const double* filterSize,
                          int32_t M, int32_t N, const double* stack, double* out);

}  // namespace nlstack::oracle
