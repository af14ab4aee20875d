// The steered sampler over a range of pixels [begin, end), per instruction
// set. Plain declarations only: included by the AVX2 unit.
#pragma once

#include <cstdint>

namespace nlstack {

void sampleSteeredRangeAvx2(const double* image, int32_t M, int32_t N, const double* orientation, int32_t pr,
                            int32_t pc, int64_t begin, int64_t end, double* patches);

}  // namespace nlstack
