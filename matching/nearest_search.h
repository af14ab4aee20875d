// Nearest selection: each pixel's table holds the K candidates of its
// window with the smallest distances, in ascending order of distance, ties
// in scan order (row shift outer, column shift inner), except that the
// pixel itself (the unshifted candidate) comes first among distance 0. The
// window's candidates are those of the first-fit scan, clamped repeats
// included; distances are the same singles, and only those below 1e10 (not
// NaN) are kept. Slots left over keep their table value and take
// kUnfilledDistance in `distances`.
#pragma once

#include <cstdint>

namespace nlstack {

struct SearchKernels;

// Every pixel's nearest candidates from the P x MN patch matrix, on the
// kernels of activeSimdLevel() (or testSearchKernels); the same bits on
// every level and thread count.
void scanNearest(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K, double* table,
                 double* distances);
void scanNearestWith(const SearchKernels& kernels, const double* patches, int32_t P, int32_t M, int32_t N,
                     int32_t ws, int32_t K, double* table, double* distances);

}  // namespace nlstack
