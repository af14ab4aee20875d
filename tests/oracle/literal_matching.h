#pragma once

#include <cstdint>

namespace nlstack::oracle {

void extractPatches(const double* image, int32_t M, int32_t N, int32_t pr, int32_t pc, int32_t P,
                    double* patches);
// distanceRow: K doubles of scratch, as the host's distance row; distances,
// when given, K x MN: each pixel's distance row as its scan left it.
void searchNeighbours(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K,
                      double* table, double* distanceRow, double* distances = nullptr);
// Nearest selection: every candidate of the window (clamped repeats
// included) with a distance below 1e10, sorted by distance, ties by scan
// position, the unshifted candidate first among distance 0; the first K fill
// the slots (the others keep their value, distance 1e10).
void searchNearest(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K, double* table,
                   double* distances = nullptr);
void sampleSteeredPatches(const double* image, int32_t M, int32_t N, const double* orientation,
                          int32_t pr, int32_t pc, double* patches);

}  // namespace nlstack::oracle
