// The neighbour search over one vector layer V, shared by the portable, AVX2
// and AVX-512 units. Everything here lives in an anonymous namespace, so each
// unit gets its own copy compiled for its own instruction set and no symbol
// is shared between them. Include only after <cstdint> and the layer V.
//
// V provides: kWidth lanes (pixels) and kChains candidates in flight; D (W
// doubles), F (W floats), I (W int32), Mask; load, gather, sub, mul, add,
// widen (F -> D, exact), narrow (D -> F, round to nearest), and the F/I
// helpers below. Every double step is one IEEE operation, never fused.
//
// Scratch: the slots of one group (K floats and K indices per lane) on the
// stack; nothing on the heap.
#pragma once

#include "matching/neighbour_kernels.h"

namespace nlstack {
namespace {

inline int32_t clampToRange(int64_t i, int32_t size) {
  return static_cast<int32_t>(i < 0 ? 0 : (i >= size ? size - 1 : i));
}

// First fit without branches: the distance row of a pixel never decreases
// along its slots, so "entry s is greater" holds for a tail of slots and the
// first of them is where it holds and did not for s - 1. NaN compares false
// everywhere and is never filed.
template <class V, int KC>
inline void fileCandidate(typename V::F distance, typename V::I candidate, typename V::F* slotDistance,
                          typename V::I* slotIndex, int32_t K) {
  typename V::Mask before = V::noMask();
#pragma GCC unroll 16
  for (int32_t s = 0; s < (KC > 0 ? KC : K); ++s) {
    const typename V::Mask greater = V::greater(slotDistance[s], distance);
    const typename V::Mask first = V::andNot(before, greater);
    slotDistance[s] = V::select(first, distance, slotDistance[s]);
    slotIndex[s] = V::selectIndex(first, candidate, slotIndex[s]);
    before = greater;
  }
}

// Distances of one group to up to kChains candidates, each an independent
// chain: for every element, difference (candidate minus own), square, and the
// running single-precision sum widened, added and rounded again.
template <class V, bool kContiguous>
inline void groupDistances(const double* elements, int64_t MN, int32_t P, int32_t ownBase,
                           typename V::I ownIndex, const int32_t* candidateBase,
                           const typename V::I* candidateIndex, typename V::F* sum) {
  constexpr int J = V::kChains;
#pragma GCC unroll 16
  for (int j = 0; j < J; ++j) sum[j] = V::zeroF();
  const double* plane = elements;
  for (int32_t e = 0; e < P; ++e, plane += MN) {
    const typename V::D own = kContiguous ? V::load(plane + ownBase) : V::gather(plane, ownIndex);
#pragma GCC unroll 16
    for (int j = 0; j < J; ++j) {
      const typename V::D candidate =
          kContiguous ? V::load(plane + candidateBase[j]) : V::gather(plane, candidateIndex[j]);
      const typename V::D difference = V::sub(candidate, own);
      const typename V::D square = V::mul(difference, difference);
      sum[j] = V::narrow(V::add(V::widen(sum[j]), square));
    }
  }
}

// Searches groups [begin, end). A group is contiguous when all its lanes are
// pixels and no candidate row is clamped: its candidates are then W
// consecutive pixels of one column. Other groups (image border rows, the last
// partial group of a column) gather lane by lane; lanes past the last row
// repeat row M-1 and are never stored.
template <class V, int KC>
void searchGroupRange(const NeighbourSearchJob& job, int64_t begin, int64_t end) {
  constexpr int W = V::kWidth;
  constexpr int J = V::kChains;
  constexpr int KS = KC > 0 ? KC : kMaxKernelSlots;
  const int32_t M = job.M, N = job.N, ws = job.ws, P = job.P;
  const int32_t K = KC > 0 ? KC : job.K;
  const int64_t MN = int64_t{M} * N;
  const int64_t groupsPerColumn = (int64_t{M} + W - 1) / W;
  const float unfilled = 10000000000.0f;

  typename V::F slotDistance[KS];
  typename V::I slotIndex[KS];
  for (int64_t group = begin; group < end; ++group) {
    const int32_t c = static_cast<int32_t>(group / groupsPerColumn);
    const int32_t r0 = static_cast<int32_t>(group % groupsPerColumn) * W;
    const int32_t lanes = M - r0 < W ? M - r0 : W;
    const bool contiguous = lanes == W && int64_t{r0} - ws >= 0 && int64_t{r0} + (W - 1) + ws <= M - 1;
    const int32_t ownBase = r0 + c * M;
    int32_t laneRow[W];
    int32_t laneIndex[W];
    for (int l = 0; l < W; ++l) {
      laneRow[l] = l < lanes ? r0 + l : M - 1;
      laneIndex[l] = laneRow[l] + c * M;
    }
    const typename V::I ownIndex = V::loadIndex(laneIndex);
    for (int32_t s = 0; s < K; ++s) {
      slotDistance[s] = V::splatF(unfilled);
      slotIndex[s] = V::splatIndex(0);
    }

    int64_t dr = -int64_t{ws}, dc = -int64_t{ws};
    while (dr <= ws) {
      int32_t candidateBase[J];
      typename V::I candidateIndex[J];
      int count = 0;
      for (; count < J && dr <= ws; ++count) {
        const int32_t cc = clampToRange(c + dc, N);
        if (contiguous) {
          candidateBase[count] = static_cast<int32_t>(r0 + dr) + cc * M;
          candidateIndex[count] = V::addIndex(V::splatIndex(candidateBase[count]), V::laneNumbers());
        } else {
          int32_t lane[W];
          for (int l = 0; l < W; ++l) lane[l] = clampToRange(laneRow[l] + dr, M) + cc * M;
          candidateBase[count] = 0;
          candidateIndex[count] = V::loadIndex(lane);
        }
        if (++dc > ws) {
          dc = -int64_t{ws};
          ++dr;
        }
      }
      // Unused chains repeat the last candidate and are not filed.
      for (int j = count; j < J; ++j) {
        candidateBase[j] = candidateBase[count - 1];
        candidateIndex[j] = candidateIndex[count - 1];
      }
      typename V::F distance[J];
      if (contiguous)
        groupDistances<V, true>(job.elements, MN, P, ownBase, ownIndex, candidateBase, candidateIndex, distance);
      else
        groupDistances<V, false>(job.elements, MN, P, ownBase, ownIndex, candidateBase, candidateIndex, distance);
      // Scan order: candidates are filed one after the other.
      for (int j = 0; j < count; ++j)
        fileCandidate<V, KC>(distance[j], candidateIndex[j], slotDistance, slotIndex, K);
    }

    for (int32_t s = 0; s < K; ++s) {
      float d[W];
      int32_t index[W];
      V::storeF(d, slotDistance[s]);
      V::storeIndex(index, slotIndex[s]);
      for (int l = 0; l < lanes; ++l)
        if (d[l] < unfilled) job.table[int64_t{K} * (ownBase + l) + s] = static_cast<double>(index[l]);
    }
  }
}

// Slot counts of the modules (K = 2*pk + 1) up to 15 keep the slots in
// registers; others use the same code with a run-time count.
template <class V>
void searchGroupsWith(const NeighbourSearchJob& job, int64_t begin, int64_t end) {
  switch (job.K) {
    case 1: return searchGroupRange<V, 1>(job, begin, end);
    case 3: return searchGroupRange<V, 3>(job, begin, end);
    case 5: return searchGroupRange<V, 5>(job, begin, end);
    case 7: return searchGroupRange<V, 7>(job, begin, end);
    case 9: return searchGroupRange<V, 9>(job, begin, end);
    case 11: return searchGroupRange<V, 11>(job, begin, end);
    case 13: return searchGroupRange<V, 13>(job, begin, end);
    case 15: return searchGroupRange<V, 15>(job, begin, end);
    default: return searchGroupRange<V, 0>(job, begin, end);
  }
}

}  // namespace
}  // namespace nlstack
