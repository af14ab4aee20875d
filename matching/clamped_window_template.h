// The scan of clamped windows over one vector layer V, shared by the
// portable, AVX2 and AVX-512 units (each includes it into its own anonymous
// namespace, compiled for its own instruction set).
//
// Order. Lane l is the pixel p_l of row r0 + l of a group's column c. Its
// distance to candidate q is the fold over e = 0..P-1, in that order, of
// (X[q][e] - X[p_l][e])^2: difference and square in double, the running sum
// widened, added and rounded to single after every element, as in the
// literal scan. The candidate's element is the same for every lane (a
// broadcast), the own elements a vector. Each lane files in its own scan
// order: window rows ascending (a clamped row is the border row repeated,
// one pass per repeat, until a pass files nothing), within a row the columns
// ascending, a clamped column a run of repeats of one candidate, filed in
// one step: first fit never shifts and the row never decreases, so a run of
// m repeats at distance d fills the min(m, K - j) slots from the first one
// above d. Lanes whose window does not reach a row file nothing there.
//
// The layer V provides kWidth lanes, kChains candidates in flight, D (W
// doubles), F (W singles), I (W int32), Mask; splat, load, sub, mul, add,
// widen (exact), narrow (round to nearest); zeroF, splatF, storeF;
// splatIndex, storeIndex; greater, both, andNot (~a & b), anyLane, bits and
// fromBits (lane l as bit l), select, selectIndex.
#pragma once

#include <cstdint>

#include "matching/clamped_window_kernels.h"

namespace nlstack {
namespace {

inline int32_t clampedTo(int64_t i, int32_t size) {
  return static_cast<int32_t>(i < 0 ? 0 : (i >= size ? size - 1 : i));
}

// How many offsets of centre - ws .. centre + ws clamp to position v; 0 or
// less when none does.
inline int64_t repeatsAt(int64_t v, int64_t centre, int32_t ws, int32_t size) {
  const int64_t lo = centre - ws, hi = centre + ws;
  const int64_t first = v == 0 ? lo : (lo > v ? lo : v);
  const int64_t last = v == size - 1 ? hi : (hi < v ? hi : v);
  return last - first + 1;
}

// Files `run` repeats of one candidate at distance d in the lanes of
// `lanes`: slot s takes it where it is above d and slot s - run is not (the
// slots above d are a tail). From the last slot down, so that every compare
// reads a slot as it was before this run.
template <class V, int KC>
inline void fileRun(typename V::F d, typename V::Mask lanes, int64_t run, typename V::I candidate,
                    typename V::F* slotDistance, typename V::I* slotIndex, int32_t K) {
#pragma GCC unroll 16
  for (int32_t s = (KC > 0 ? KC : K) - 1; s >= 0; --s) {
    const typename V::Mask above = V::both(lanes, V::greater(slotDistance[s], d));
    const typename V::Mask earlier = s >= run ? V::greater(slotDistance[s - run], d) : V::fromBits(0);
    const typename V::Mask take = V::andNot(earlier, above);
    slotDistance[s] = V::select(take, d, slotDistance[s]);
    slotIndex[s] = V::selectIndex(take, candidate, slotIndex[s]);
  }
}

// Distances of candidates (v, cc), cc = c0 .. c0 + count - 1, to the lanes'
// own patches (own: element e of lane l at e*W + l), into row[cc - c0].
template <class V>
inline void candidateDistances(const double* patches, int32_t P, int32_t M, int32_t v, int32_t c0, int count,
                               const double* own, typename V::F* row) {
  constexpr int W = V::kWidth, J = V::kChains;
  const double* candidate[J];
#pragma GCC unroll 16
  for (int j = 0; j < J; ++j)
    candidate[j] = patches + int64_t{P} * (v + int64_t{c0 + (j < count ? j : count - 1)} * M);
  typename V::F chain[J];
#pragma GCC unroll 16
  for (int j = 0; j < J; ++j) chain[j] = V::zeroF();
  for (int32_t e = 0; e < P; ++e) {
    const typename V::D mine = V::load(own + int64_t{e} * W);
#pragma GCC unroll 16
    for (int j = 0; j < J; ++j) {
      const typename V::D difference = V::sub(V::splat(candidate[j][e]), mine);
      chain[j] = V::narrow(V::add(V::widen(chain[j]), V::mul(difference, difference)));
    }
  }
  for (int j = 0; j < count; ++j) row[j] = chain[j];
}

template <class V, int KC>
void scanClampedGroupRange(const ClampedWindowJob& job, char* scratch, int64_t begin, int64_t end) {
  constexpr int W = V::kWidth, J = V::kChains;
  using F = typename V::F;
  using I = typename V::I;
  const int32_t M = job.M, N = job.N, ws = job.ws, K = KC > 0 ? KC : job.K;
  const int32_t P = job.P > 0 ? job.P : 0;
  const float unfilled = 10000000000.0f;
  double* own = reinterpret_cast<double*>(scratch);
  F* row = reinterpret_cast<F*>(own + int64_t{P} * W);
  F* scratchDistance = row + N;
  I* scratchIndex = reinterpret_cast<I*>(scratchDistance + K);
  constexpr int KS = KC > 0 ? KC : 1;
  F localDistance[KS];
  I localIndex[KS];
  F* slotDistance = KC > 0 ? localDistance : scratchDistance;
  I* slotIndex = KC > 0 ? localIndex : scratchIndex;
  // Lane buffers for the whole call: one scoped to a loop body makes
  // sanitized builds emit unwinding cleanups, a weak symbol, in vector units.
  int64_t passes[W];
  float laneDistance[W];
  int32_t laneIndex[W];

  for (int64_t group = begin; group < end; ++group) {
    const int32_t r0 = static_cast<int32_t>(group / N * W), c = static_cast<int32_t>(group % N);
    const int lanes = M - r0 < W ? M - r0 : W;
    // Lanes past the last row repeat it; they file nothing.
    for (int l = 0; l < W; ++l) {
      const double* patch = job.patches + int64_t{P} * ((l < lanes ? r0 + l : M - 1) + int64_t{c} * M);
      for (int32_t e = 0; e < P; ++e) own[int64_t{e} * W + l] = patch[e];
    }
    for (int32_t s = 0; s < K; ++s) {
      slotDistance[s] = V::splatF(unfilled);
      slotIndex[s] = V::splatIndex(0);
    }
    const int32_t colLo = clampedTo(int64_t{c} - ws, N), colHi = clampedTo(int64_t{c} + ws, N);
    const int32_t rowLo = clampedTo(int64_t{r0} - ws, M), rowHi = clampedTo(int64_t{r0} + lanes - 1 + ws, M);
    for (int32_t v = rowLo; v <= rowHi; ++v) {
      for (int l = 0; l < W; ++l) passes[l] = l < lanes ? repeatsAt(v, int64_t{r0} + l, ws, M) : 0;
      for (int32_t c0 = colLo; c0 <= colHi; c0 += J) {
        const int count = colHi - c0 + 1 < J ? colHi - c0 + 1 : J;
        candidateDistances<V>(job.patches, P, M, v, c0, count, own, row + (c0 - colLo));
      }
      // A lane stops at its last repeat of the row, or at a pass that files
      // nothing: that pass left its slots as they were.
      unsigned going = (1u << W) - 1;
      for (int64_t pass = 0;; ++pass) {
        for (int l = 0; l < W; ++l)
          if (passes[l] <= pass) going &= ~(1u << l);
        if (going == 0) break;
        const typename V::Mask active = V::fromBits(going);
        unsigned filed = 0;
        for (int32_t cc = colLo; cc <= colHi; ++cc) {
          const F d = row[cc - colLo];
          // Neither NaN nor a distance at or above the last slot files.
          const typename V::Mask files = V::both(active, V::greater(slotDistance[K - 1], d));
          if (!V::anyLane(files)) continue;
          fileRun<V, KC>(d, files, repeatsAt(cc, c, ws, N),
                         V::splatIndex(static_cast<int32_t>(int64_t{cc} * M + v)), slotDistance, slotIndex, K);
          filed |= V::bits(files);
        }
        going &= filed;
      }
    }
    const int64_t pix = r0 + int64_t{c} * M;
    const bool last = c == N - 1 && r0 + lanes == M;
    for (int32_t s = 0; s < K; ++s) {
      V::storeF(laneDistance, slotDistance[s]);
      V::storeIndex(laneIndex, slotIndex[s]);
      for (int l = 0; l < lanes; ++l)
        if (laneDistance[l] < unfilled) job.table[int64_t{K} * (pix + l) + s] = static_cast<double>(laneIndex[l]);
      if (job.distances != nullptr)
        for (int l = 0; l < lanes; ++l)
          job.distances[int64_t{K} * (pix + l) + s] = static_cast<double>(laneDistance[l]);
      if (last) job.distanceRow[s] = static_cast<double>(laneDistance[lanes - 1]);
    }
  }
}

template <class V>
void scanClampedGroupsWith(const ClampedWindowJob& job, char* scratch, int64_t begin, int64_t end) {
  switch (job.K) {
    case 1: return scanClampedGroupRange<V, 1>(job, scratch, begin, end);
    case 3: return scanClampedGroupRange<V, 3>(job, scratch, begin, end);
    case 5: return scanClampedGroupRange<V, 5>(job, scratch, begin, end);
    case 7: return scanClampedGroupRange<V, 7>(job, scratch, begin, end);
    case 9: return scanClampedGroupRange<V, 9>(job, scratch, begin, end);
    case 11: return scanClampedGroupRange<V, 11>(job, scratch, begin, end);
    case 13: return scanClampedGroupRange<V, 13>(job, scratch, begin, end);
    case 15: return scanClampedGroupRange<V, 15>(job, scratch, begin, end);
    default: return scanClampedGroupRange<V, 0>(job, scratch, begin, end);
  }
}

}  // namespace
}  // namespace nlstack
