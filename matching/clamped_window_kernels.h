// The vector kernels of the scan of clamped windows, one per instruction set.
// Plain declarations only, like neighbour_kernels.h: the *_avx2/*_avx512
// units include it.
#pragma once

#include <cstdint>

namespace nlstack {

// One call's scan. Pixel groups are W consecutive rows of one column, as in
// the group kernels: group g*N + c holds rows g*W.. of column c. Each group
// computes the distance of every distinct candidate of its lanes' windows
// (the rows any lane's clamped window reaches, the columns of the column's)
// once, and each lane files them in its own scan order, a run of repeats of
// one candidate at a time and a repeated row until a pass files nothing.
// P may be 0 or negative (every distance 0), ws >= 0, K >= 1. The table is
// written only at slots filed; `distances` (or null) takes every slot's
// final entry, `distanceRow` the last pixel's.
struct ClampedWindowJob {
  const double* patches;
  int32_t P;
  int32_t M;
  int32_t N;
  int32_t ws;
  int32_t K;
  double* table;
  double* distances;
  double* distanceRow;
};

// Scratch of one concurrent call (aligned to 64 bytes): the lanes' own
// patches, one image row of distances and the slots.
inline int64_t clampedWindowScratchBytes(int32_t width, int32_t P, int32_t N, int32_t K) {
  const int64_t length = P > 0 ? P : 0;
  return (8 * length * width + 4 * int64_t{width} * N + 8 * int64_t{width} * K + 63) / 64 * 64;
}

constexpr int32_t kClampedPortableWidth = 4;
constexpr int32_t kClampedAvx2Width = 4;
constexpr int32_t kClampedAvx512Width = 8;
void scanClampedGroupsPortable(const ClampedWindowJob& job, char* scratch, int64_t begin, int64_t end);
void scanClampedGroupsAvx2(const ClampedWindowJob& job, char* scratch, int64_t begin, int64_t end);
void scanClampedGroupsAvx512(const ClampedWindowJob& job, char* scratch, int64_t begin, int64_t end);

}  // namespace nlstack
