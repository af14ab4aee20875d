// The neighbour search over one vector layer V, shared by the portable, AVX2
// and AVX-512 units. Everything here lives in an anonymous namespace, so each
// unit gets its own copy compiled for its own instruction set and no symbol
// is shared between them. It includes nothing but the plain declarations of
// neighbour_kernels.h.
//
// The layer V provides: kWidth lanes (pixels) and kChains candidates in
// flight; D (W doubles), F (W floats), I (W int32), Mask, Lanes; load, gather,
// permute, sub, mul, add, widen (F -> D, exact), narrow (D -> F, round to
// nearest), and the F/I helpers used below (mulIndex: the low 32 bits of the
// lane products). Every double step is one IEEE operation, never fused.
//
// Scratch: on the stack of each thread, the slots of one group (K floats and
// K indices per lane) and the distances of one block of candidates (at most
// kChains*kMaxBlockWidth vectors of floats and of indices: 50 KB for AVX2,
// 132 KB for AVX-512); nothing on the heap.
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

// One distance step of every chain: difference (candidate minus own),
// square, and the running single-precision sum widened, added and rounded.
template <class V>
inline void distanceStep(typename V::D mine, const typename V::D* theirs, typename V::F* chain) {
#pragma GCC unroll 16
  for (int j = 0; j < V::kChains; ++j) {
    const typename V::D difference = V::sub(theirs[j], mine);
    const typename V::D square = V::mul(difference, difference);
    chain[j] = V::narrow(V::add(V::widen(chain[j]), square));
  }
}

// How a group reads the runs of W rows: contiguous (no row clamped, all lanes
// pixels), permuted (a run of W rows loaded and its lanes rearranged: the
// clamped rows of a group always lie within W consecutive rows when M >= W),
// or gathered lane by lane (M < W).
enum class RunAccess { Contiguous, Permuted, Gathered };

template <class V, RunAccess kAccess>
inline typename V::D loadRun(const double* p, typename V::Lanes lanes, typename V::I rows) {
  if (kAccess == RunAccess::Contiguous) return V::load(p);
  if (kAccess == RunAccess::Permuted) return V::permute(V::load(p), lanes);
  return V::gather(p, rows);
}

// Distances of one group to kChains candidates, each an independent chain.
// Element 0 is gathered from the patch matrix (indices pix*P); element e >= 1
// of a run lies (e-1)*stride doubles further on.
template <class V, RunAccess kAccess>
inline void groupDistances(const double* patches, int32_t P, int64_t stride, typename V::I ownPatch,
                           const typename V::I* candidatePatch, const double* own, typename V::Lanes ownLanes,
                           typename V::I ownRows, const double* const* candidate,
                           const typename V::Lanes* candidateLanes, const typename V::I* candidateRows,
                           typename V::F* sum) {
  constexpr int J = V::kChains;
  typename V::F chain[J];  // local, so the sums stay in registers
  typename V::D theirs[J];
#pragma GCC unroll 16
  for (int j = 0; j < J; ++j) {
    chain[j] = V::zeroF();
    theirs[j] = V::gather(patches, candidatePatch[j]);
  }
  distanceStep<V>(V::gather(patches, ownPatch), theirs, chain);
  for (int64_t offset = 0, end = (P - 1) * stride; offset < end; offset += stride) {
    const typename V::D mine = loadRun<V, kAccess>(own + offset, ownLanes, ownRows);
#pragma GCC unroll 16
    for (int j = 0; j < J; ++j)
      theirs[j] = loadRun<V, kAccess>(candidate[j] + offset, candidateLanes[j], candidateRows[j]);
    distanceStep<V>(mine, theirs, chain);
  }
#pragma GCC unroll 16
  for (int j = 0; j < J; ++j) sum[j] = chain[j];
}

// Widest window whose blocks of rows are computed column by column.
constexpr int64_t kMaxBlockWidth = 129;

// Searches groups [begin, end), numbered row band by row band and column by
// column within a band, so that consecutive groups share most candidates and
// a thread's range stays in cache. A group is contiguous when all its lanes
// are pixels and no candidate row is clamped: its candidates are then W
// consecutive rows of one column. Other groups (image border rows, the last
// partial band) load a run of W rows and permute its lanes (or gather lane by
// lane when M < W); lanes past the last row repeat row M-1 and are never
// stored.
template <class V, int KC>
void searchGroupRange(const NeighbourSearchJob& job, int64_t begin, int64_t end) {
  constexpr int W = V::kWidth;
  constexpr int J = V::kChains;
  constexpr int KS = KC > 0 ? KC : kMaxKernelSlots;
  const int32_t M = job.M, N = job.N, ws = job.ws, P = job.P;
  const int32_t K = KC > 0 ? KC : job.K;
  const int64_t stride = job.stride;
  const int64_t columnLength = P > 1 ? (int64_t{P} - 1) * stride : 0;
  const float unfilled = 10000000000.0f;
  // Element 0 offsets of W consecutive pixels: pix*P fits 32 bits (caller).
  const typename V::I laneTimesP = V::mulIndex(V::laneNumbers(), V::splatIndex(P));

  const int64_t width = 2 * int64_t{ws} + 1;
  // Rows per block: the fewest blocks of at most J rows, evened out.
  const int64_t blocks = (width + J - 1) / J;
  const int64_t blockRows = width > kMaxBlockWidth ? 1 : (width + blocks - 1) / blocks;

  typename V::F slotDistance[KS];
  typename V::I slotIndex[KS];
  typename V::F blockDistance[J * kMaxBlockWidth + J];
  typename V::I blockIndex[J * kMaxBlockWidth + J];
  for (int64_t group = begin; group < end; ++group) {
    const int32_t c = static_cast<int32_t>(group % N);
    const int32_t r0 = static_cast<int32_t>(group / N) * W;
    const int32_t lanes = M - r0 < W ? M - r0 : W;
    const bool contiguous = lanes == W && int64_t{r0} - ws >= 0 && int64_t{r0} + (W - 1) + ws <= M - 1;
    const double* ownColumn = job.elements + c * columnLength;
    int32_t laneRow[W];
    for (int l = 0; l < W; ++l) laneRow[l] = l < lanes ? r0 + l : M - 1;
    const typename V::I ownRows = V::loadIndex(laneRow);
    const bool permuted = !contiguous && M >= W;
    // First row of the W-row run a permuted group loads for rows[]; lanes
    // hold rows[l] minus it.
    auto runStart = [&](const int32_t* rows) { return rows[0] < M - W ? rows[0] : M - W; };
    auto runLanes = [&](const int32_t* rows, int32_t first) {
      int32_t offset[W];
      for (int l = 0; l < W; ++l) offset[l] = rows[l] - first;
      return V::lanes(V::loadIndex(offset));
    };
    const int32_t ownFirst = permuted ? runStart(laneRow) : 0;
    const typename V::Lanes ownLanes = permuted ? runLanes(laneRow, ownFirst) : V::lanes(V::splatIndex(0));
    const typename V::I ownPatch = V::mulIndex(V::addIndex(ownRows, V::splatIndex(c * M)), V::splatIndex(P));
    for (int32_t s = 0; s < K; ++s) {
      slotDistance[s] = V::splatF(unfilled);
      slotIndex[s] = V::splatIndex(0);
    }

    // The window is taken in blocks of rows; within a block candidates are
    // computed column by column (chunk chains then read a few cache lines of
    // one or two columns) and filed afterwards in scan order. Windows wider
    // than kMaxBlockWidth use blocks of one row, filed chunk by chunk.
    for (int64_t dr0 = -int64_t{ws}; dr0 <= ws; dr0 += blockRows) {
      const int64_t rows = ws - dr0 + 1 < blockRows ? ws - dr0 + 1 : blockRows;
      const int64_t blockSize = rows * width;
      int64_t rowInBlock = 0, dc = -int64_t{ws};  // of the next candidate, column by column
      for (int64_t k0 = 0; k0 < blockSize; k0 += J) {
        const int count = static_cast<int>(blockSize - k0 < J ? blockSize - k0 : J);
        const double* candidate[J];
        typename V::Lanes candidateLanes[J];
        typename V::I candidateRows[J];
        typename V::I candidateIndex[J];
        typename V::I candidatePatch[J];
        for (int j = 0; j < count; ++j) {
          const int64_t dr = dr0 + rowInBlock;
          const int32_t cc = clampToRange(c + dc, N);
          if (++rowInBlock == rows) {
            rowInBlock = 0;
            ++dc;
          }
          const double* column = job.elements + cc * columnLength;
          if (contiguous) {
            const int32_t first = static_cast<int32_t>(r0 + dr);
            candidate[j] = column + first;
            candidateLanes[j] = ownLanes;
            candidateRows[j] = V::splatIndex(0);
            candidateIndex[j] = V::addIndex(V::splatIndex(first + cc * M), V::laneNumbers());
            candidatePatch[j] = V::addIndex(V::splatIndex((first + cc * M) * P), laneTimesP);
          } else {
            int32_t row[W];
            for (int l = 0; l < W; ++l) row[l] = clampToRange(laneRow[l] + dr, M);
            const int32_t first = permuted ? runStart(row) : 0;
            candidate[j] = column + first;
            candidateLanes[j] = permuted ? runLanes(row, first) : ownLanes;
            candidateRows[j] = V::loadIndex(row);
            candidateIndex[j] = V::addIndex(candidateRows[j], V::splatIndex(cc * M));
            candidatePatch[j] = V::mulIndex(candidateIndex[j], V::splatIndex(P));
          }
        }
        // Unused chains repeat the last candidate and are not filed.
        for (int j = count; j < J; ++j) {
          candidate[j] = candidate[count - 1];
          candidateLanes[j] = candidateLanes[count - 1];
          candidateRows[j] = candidateRows[count - 1];
          candidateIndex[j] = candidateIndex[count - 1];
          candidatePatch[j] = candidatePatch[count - 1];
        }
        typename V::F distance[J];
        if (P <= 0) {
          for (int j = 0; j < J; ++j) distance[j] = V::zeroF();
        } else if (contiguous) {
          groupDistances<V, RunAccess::Contiguous>(job.patches, P, stride, ownPatch, candidatePatch, ownColumn + r0,
                                                   ownLanes, ownRows, candidate, candidateLanes, candidateRows,
                                                   distance);
        } else if (permuted) {
          groupDistances<V, RunAccess::Permuted>(job.patches, P, stride, ownPatch, candidatePatch,
                                                 ownColumn + ownFirst, ownLanes, ownRows, candidate, candidateLanes,
                                                 candidateRows, distance);
        } else {
          groupDistances<V, RunAccess::Gathered>(job.patches, P, stride, ownPatch, candidatePatch, ownColumn, ownLanes,
                                                 ownRows, candidate, candidateLanes, candidateRows, distance);
        }
        if (rows == 1) {
          for (int j = 0; j < count; ++j)
            fileCandidate<V, KC>(distance[j], candidateIndex[j], slotDistance, slotIndex, K);
        } else {
          // All J chains, a fixed-size copy the compiler keeps in registers;
          // entries past the block are never filed.
#pragma GCC unroll 16
          for (int j = 0; j < J; ++j) {
            blockDistance[k0 + j] = distance[j];
            blockIndex[k0 + j] = candidateIndex[j];
          }
        }
      }
      // Scan order: row by row of the block, each row from left to right.
      if (rows > 1)
        for (int64_t i = 0; i < rows; ++i)
          for (int64_t k = i; k < blockSize; k += rows)
            fileCandidate<V, KC>(blockDistance[k], blockIndex[k], slotDistance, slotIndex, K);
    }

    const int64_t ownBase = r0 + int64_t{c} * M;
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
