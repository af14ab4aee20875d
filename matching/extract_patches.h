#pragma once

#include <cstdint>

namespace nlstack {

// Fills the P x MN patch matrix with each pixel's zero-padded
// (2*pr+1) x (2*pc+1) block, row offset outer, column offset inner.
void extractPatches(const double* image, int32_t M, int32_t N, int32_t pr, int32_t pc, int32_t P,
                    double* patches);

}  // namespace nlstack
