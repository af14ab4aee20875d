#pragma once

#include <cstdint>

namespace nlstack::oracle {

void extractPatches(const double* image, int32_t M, int32_t N, int32_t pr, int32_t pc, int32_t P,
                    double* patches);
// distanceRow: K doubles of scratch, as the host's distance row; distances,
// when given, K x MN: each pixel's distance row as its scan left it.
void searchNeighbours(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K,
                      double* table, double* distanceRow, double* distances = nullptr);
void sampleSteeredPatches(const double* image, int32_t M, int32_t N, const double* orientation,
                          int32_t pr, int32_t pc, double* patches);

}  // namespace nlstack::oracle
