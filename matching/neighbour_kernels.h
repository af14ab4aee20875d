// The vector kernels of the neighbour search, one per instruction set. Plain
// declarations only: this header is included by the *_avx2/*_avx512 units,
// which must not see any inline or template code a portable unit could also
// instantiate.
#pragma once

#include <cstdint>

namespace nlstack {

// Slot counts above this run the literal scan (the kernels keep the slots of
// one pixel group on the stack).
constexpr int32_t kMaxKernelSlots = 64;

// One call's search. Element 0 of pixel pix is read from the patch matrix
// (at pix*P, which must fit 32 bits); elements 1..P-1 from `elements`, the
// patch matrix regrouped by image column: element e of the pixel in row r of
// column c lies at (c*(P-1) + e-1)*stride + r, stride >= M, so element e of
// consecutive rows is contiguous. P >= 0, M, N >= 1, ws >= 0,
// 1 <= K <= kMaxKernelSlots. The table is written only at slots the search
// files; every other slot keeps its value.
struct NeighbourSearchJob {
  const double* patches;
  const double* elements;
  int64_t stride;
  int32_t P;
  int32_t M;
  int32_t N;
  int32_t ws;
  int32_t K;
  double* table;
};

// Pixel groups: `width` consecutive rows of one column, starting at a
// multiple of `width`; group g*N + c holds rows g*width.. of column c, so
// there are ceil(M / width)*N groups and the last band may be partial.
// Each function searches the groups [begin, end); groups are independent.
constexpr int32_t kPortableGroupWidth = 4;
constexpr int32_t kAvx2GroupWidth = 4;
constexpr int32_t kAvx512GroupWidth = 8;
void searchGroupsPortable(const NeighbourSearchJob& job, int64_t begin, int64_t end);
void searchGroupsAvx2(const NeighbourSearchJob& job, int64_t begin, int64_t end);
void searchGroupsAvx512(const NeighbourSearchJob& job, int64_t begin, int64_t end);

}  // namespace nlstack
