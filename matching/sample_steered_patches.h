#pragma once

#include <cstdint>

namespace nlstack {

// The orientation value whose steering angle is 0 (the axis-aligned grid).
// Deliberately not pi/2: it is the double nearest to 1.5707963.
constexpr double kAxisAlignedOrientation = 1.5707963;

// Fills the P x MN patch matrix with single-precision bilinear samples on each
// pixel's (2*pr+1) x (2*pc+1) grid turned by orientation[pix] - 1.5707963.
void sampleSteeredPatches(const double* image, int32_t M, int32_t N, const double* orientation,
                          int32_t pr, int32_t pc, double* patches);

}  // namespace nlstack
