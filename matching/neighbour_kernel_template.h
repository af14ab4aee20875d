// The neighbour search over one vector layer V, shared by the portable, AVX2
// and AVX-512 units. Everything here lives in an anonymous namespace, so each
// unit gets its own copy compiled for its own instruction set and no symbol
// is shared between them. It includes nothing but the plain declarations of
// neighbour_kernels.h.
//
// The layer V provides: kWidth lanes (pixels), kChains chains in flight and
// kBlockEntries (candidate entries, rows x columns, one block holds per
// group); D (W doubles), F (W floats), I (W int32), Mask, Lanes; load, gather,
// permute, sub, mul, add, widen (F -> D, exact), narrow (D -> F, round to
// nearest), and the F/I helpers used below (mulIndex: the low 32 bits of the
// lane products). Every double step is one IEEE operation, never fused.
//
// Scratch: on the stack of each thread, the slots of one tile of
// kTileGroups groups (K floats and K indices per lane and group; for K above
// kMaxKernelSlots in the caller's scratch instead) and the distances of one
// block of candidates (kBlockEntries vectors of floats per group and of
// indices per tile): about 50 KB for AVX2 and 100 KB for AVX-512.
#pragma once

#include <algorithm>
#include <type_traits>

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

// Files the candidates dc = -ws .. ws of one row of shifts for one pixel
// group (or, with V's TwoGroups layer, two side by side) in column c,
// candidate rows `rows`: a clamped column takes the border column's
// candidate and the distance of the shift that reaches it,
// distanceAt(cc - c + ws). The slots are copied into locals for the row when
// their count is fixed. Slots never decrease, so a candidate no lane holds
// below the last slot as it stood before a run files nothing: runs of up to
// 64 candidates are tested against it first, free of branches, and only the
// ones below it are filed, in scan order.
template <class V, int KC, class DistanceAt>
inline void fileCandidateRow(DistanceAt distanceAt, typename V::I rows, int64_t c, int32_t N, int32_t M, int32_t ws,
                             typename V::F* slotDistance, typename V::I* slotIndex, int32_t K) {
  constexpr int S = KC > 0 ? KC : 1;
  typename V::F distance[S];
  typename V::I index[S];
  typename V::F* sd = KC > 0 ? distance : slotDistance;
  typename V::I* si = KC > 0 ? index : slotIndex;
  if constexpr (KC > 0) {
    for (int s = 0; s < KC; ++s) {
      distance[s] = slotDistance[s];
      index[s] = slotIndex[s];
    }
  }
  const bool inside = c - ws >= 0 && c + ws < N;
  auto clampColumn = [&](int64_t dc) {
    return inside ? c + dc : (c + dc < 0 ? 0 : (c + dc >= N ? int64_t{N} - 1 : c + dc));
  };
  for (int64_t first = -int64_t{ws}; first <= ws; first += 64) {
    const int64_t last = first + 63 < ws ? first + 63 : ws;
    const typename V::F bound = sd[K - 1];
    uint64_t below = 0;
    for (int64_t dc = first; dc <= last; ++dc) {
      const typename V::F d = distanceAt(clampColumn(dc) - c + ws);
      below |= uint64_t{V::anyLane(V::greater(bound, d))} << (dc - first);
    }
    for (; below != 0; below &= below - 1) {
      const int64_t dc = first + __builtin_ctzll(below);
      const int64_t cc = clampColumn(dc);
      const typename V::I candidate = V::addIndex(rows, V::splatIndex(static_cast<int32_t>(cc * M)));
      fileCandidate<V, KC>(distanceAt(cc - c + ws), candidate, sd, si, K);
    }
  }
  if constexpr (KC > 0) {
    for (int s = 0; s < KC; ++s) {
      slotDistance[s] = distance[s];
      slotIndex[s] = index[s];
    }
  }
}

// The same row for two pixel groups of one column at once (their slots lie
// one after the other), as vectors of twice the lanes: both groups file the
// same candidate columns in the same order, and each lane keeps its own
// first fit, so filing them side by side changes no slot. Half the slot
// scans where only one group has a candidate below its last slot.
template <class V, int KC, class DistanceAt>
inline void fileCandidateRowTwoGroups(DistanceAt distanceAt, typename V::I rows0, typename V::I rows1, int64_t c,
                                      int32_t N, int32_t M, int32_t ws, typename V::F* slotDistance,
                                      typename V::I* slotIndex) {
  static_assert(KC > 0, "two groups are filed with a fixed slot count");
  using L = typename V::TwoGroups;
  typename L::F distance[KC];
  typename L::I index[KC];
  for (int s = 0; s < KC; ++s) {
    distance[s] = L::join(slotDistance[s], slotDistance[KC + s]);
    index[s] = L::join(slotIndex[s], slotIndex[KC + s]);
  }
  fileCandidateRow<L, KC>(distanceAt, L::join(rows0, rows1), c, N, M, ws, distance, index, KC);
  for (int s = 0; s < KC; ++s) {
    slotDistance[s] = L::low(distance[s]);
    slotDistance[KC + s] = L::high(distance[s]);
    slotIndex[s] = L::low(index[s]);
    slotIndex[KC + s] = L::high(index[s]);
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

// Groups searched together: neighbouring groups of one band share their
// candidate runs (candidate (dr, dc) of the group in column c + 1 is
// candidate (dr, dc + 1) of the group in column c), so each run loaded feeds
// kTileGroups chains, and the runs of one candidate column stay in L1 while
// the tile's rows of that column are computed.
constexpr int kTileGroups = kSlotTileGroups;

// Elements (cache lines) a chain fetches ahead of the one it computes.
constexpr int64_t kPrefetchElements = 4;

// Distances of C candidate runs to the T own runs of a tile, C*T independent
// chains (chain j*T + t: candidate j, group t). Element 0 comes in theirs0
// and mine0; element e >= 1 of a run lies (e-1)*stride doubles further on.
// With kSplit >= 0 the chunk pairs two columns of candidates: groups up to
// kSplit take runs 0..C-1 and the others runs C..2C-1 (at the two ends of
// the tile's columns each column serves only some of the groups).
template <class V, RunAccess kAccess, int C, int T, int kSplit>
inline void tileDistances(int64_t end, int64_t stride, const typename V::D* mine0, const double* const* own,
                          typename V::Lanes ownLanes, typename V::I ownRows, const typename V::D* theirs0,
                          const double* const* candidate, const typename V::Lanes* candidateLanes,
                          const typename V::I* candidateRows, typename V::F* sum) {
  constexpr int R = kSplit >= 0 ? 2 * C : C;
  typename V::F chain[C * T];  // local, so the sums stay in registers
#pragma GCC unroll 16
  for (int j = 0; j < C; ++j)
#pragma GCC unroll 16
    for (int t = 0; t < T; ++t) {
      const typename V::D difference = V::sub(theirs0[kSplit >= 0 && t > kSplit ? C + j : j], mine0[t]);
      const typename V::D square = V::mul(difference, difference);
      chain[j * T + t] = V::narrow(V::add(V::widen(V::zeroF()), square));
    }
  for (int64_t offset = 0; offset < end; offset += stride) {
    typename V::D theirs[R];
    // Each element of a run is a cache line of its own: fetch a few ahead.
#pragma GCC unroll 16
    for (int j = 0; j < R; ++j) __builtin_prefetch(candidate[j] + offset + kPrefetchElements * stride);
#pragma GCC unroll 16
    for (int t = 0; t < T; ++t) __builtin_prefetch(own[t] + offset + kPrefetchElements * stride);
#pragma GCC unroll 16
    for (int j = 0; j < R; ++j)
      theirs[j] = loadRun<V, kAccess>(candidate[j] + offset, candidateLanes[j], candidateRows[j]);
#pragma GCC unroll 16
    for (int t = 0; t < T; ++t) {
      const typename V::D mine = loadRun<V, kAccess>(own[t] + offset, ownLanes, ownRows);
#pragma GCC unroll 16
      for (int j = 0; j < C; ++j) {
        const typename V::D difference = V::sub(theirs[kSplit >= 0 && t > kSplit ? C + j : j], mine);
        const typename V::D square = V::mul(difference, difference);
        chain[j * T + t] = V::narrow(V::add(V::widen(chain[j * T + t]), square));
      }
    }
  }
#pragma GCC unroll 16
  for (int j = 0; j < C * T; ++j) sum[j] = chain[j];
}

// Searches groups [begin, end), numbered row band by row band and column by
// column within a band, in tiles of kTileGroups consecutive groups of one
// band (the last tile of a range may hold fewer; its missing groups repeat
// the last one and are neither filed nor stored). A band is contiguous when
// all its lanes are pixels and no candidate row is clamped: a candidate is
// then W consecutive rows of one column. Other bands (image border rows, the
// last partial band) load a run of W rows and permute its lanes (or gather
// lane by lane when M < W); lanes past the last row repeat row M-1 and are
// never stored.
//
// The window is taken in blocks of rows. Within a block every distinct
// candidate column of the tile (clamped columns are computed once) is
// computed row chunk by row chunk against all groups of the tile; each group
// then files its own window from the block in scan order, row by row, each
// row from left to right. When a block of one row would not fit, the row is
// computed and filed in pieces of columns (still in scan order, since the
// clamped column never decreases along a row).
//
// KC > 0 is a slot count fixed at compile time, KC = 0 a run-time count up
// to kMaxKernelSlots on the stack, KC < 0 any run-time count with the slots
// in `slotScratch` (groupSlotScratchBytes of it, aligned to 64 bytes).
// Tile `tile` of an image cut into tiles of H rows by TC columns, numbered
// row tile outer: rows [ra, rb) and columns [ca, cb) of the image, its
// pixel groups of W rows (a partial last one included) and their rows.
struct TileBounds {
  int64_t ra, ca, rb, cb;
  int groups;
  int64_t laneRows, cols;
};
inline TileBounds tileBounds(int64_t tile, int64_t H, int64_t TC, int32_t M, int32_t N, int W) {
  const int64_t colTiles = (int64_t{N} + TC - 1) / TC;
  TileBounds b;
  b.ra = tile / colTiles * H;
  b.ca = tile % colTiles * TC;
  b.rb = b.ra + H < M ? b.ra + H : M;
  b.cb = b.ca + TC < N ? b.ca + TC : N;
  b.groups = static_cast<int>((b.rb - b.ra + W - 1) / W);
  b.laneRows = int64_t{b.groups} * W;
  b.cols = b.cb - b.ca;
  return b;
}

// Writes the slots of one pixel group into the table and, when asked, the
// distance row: pixels pix, pix + 1, ... for the first `lanes` lanes. A slot
// still at the unfilled distance leaves its table entry as the host made it.
template <class V>
inline void writeGroupSlots(const typename V::F* slotDistance, const typename V::I* slotIndex, int32_t K,
                            int64_t pix, int lanes, double* table, double* distances) {
  constexpr int W = V::kWidth;
  const float unfilled = 10000000000.0f;
  for (int32_t s = 0; s < K; ++s) {
    float d[W];
    int32_t index[W];
    V::storeF(d, slotDistance[s]);
    V::storeIndex(index, slotIndex[s]);
    for (int l = 0; l < lanes; ++l)
      if (d[l] < unfilled) table[int64_t{K} * (pix + l) + s] = static_cast<double>(index[l]);
    if (distances != nullptr)
      for (int l = 0; l < lanes; ++l) distances[int64_t{K} * (pix + l) + s] = static_cast<double>(d[l]);
  }
}

template <class V, int KC>
void searchGroupRange(const NeighbourSearchJob& job, char* slotScratch, int64_t begin, int64_t end) {
  constexpr int W = V::kWidth;
  constexpr int T = kTileGroups;
  constexpr int C = V::kChains / T;
  static_assert(V::kChains % T == 0, "chains per tile");
  constexpr int KS = KC > 0 ? KC : kMaxKernelSlots;
  constexpr int64_t kBlockEntries = V::kBlockEntries;
  const int32_t M = job.M, N = job.N, ws = job.ws, P = job.P;
  const int32_t K = KC > 0 ? KC : job.K;
  const int64_t stride = job.stride;
  const int64_t columnLength = P > 1 ? (int64_t{P} - 1) * stride : 0;
  const float unfilled = 10000000000.0f;
  // Element 0 offsets of W consecutive pixels: pix*P fits 32 bits (caller).
  const typename V::I laneTimesP = V::mulIndex(V::laneNumbers(), V::splatIndex(P));
  const int64_t width = 2 * int64_t{ws} + 1;
  if (begin >= end) return;

  static_assert(sizeof(typename V::F) == 4 * W && sizeof(typename V::I) == 4 * W, "slot scratch layout");
  constexpr bool kSlotsInScratch = KC < 0;
  typename V::F stackDistance[kSlotsInScratch ? 1 : T * KS];
  typename V::I stackIndex[kSlotsInScratch ? 1 : T * KS];
  const int64_t slotStride = kSlotsInScratch ? K : KS;
  typename V::F* const slotDistance =
      kSlotsInScratch ? reinterpret_cast<typename V::F*>(slotScratch) : stackDistance;
  typename V::I* const slotIndex =
      kSlotsInScratch ? reinterpret_cast<typename V::I*>(slotScratch + sizeof(typename V::F) * T * slotStride)
                      : stackIndex;
  typename V::F blockDistance[T][kBlockEntries];
  typename V::I blockIndex[kBlockEntries];
  // A range within one band is taken tile by tile; a range of whole bands
  // column tile by column tile, each down its bands, so that the candidate
  // runs of one tile are still cached for the tile below.
  const int64_t firstBand = begin / N;
  const int64_t bandCount = (end - 1) / N - firstBand + 1;
  const int64_t columnBegin = bandCount > 1 ? 0 : begin % N;
  const int64_t columnEnd = bandCount > 1 ? N : (end - 1) % N + 1;
  const int64_t tileCount = (columnEnd - columnBegin + T - 1) / T * bandCount;
  for (int64_t n = 0; n < tileCount; ++n) {
    const int32_t band = static_cast<int32_t>(firstBand + n % bandCount);
    const int32_t c0 = static_cast<int32_t>(columnBegin + n / bandCount * T);
    const int groups = static_cast<int>(columnEnd - c0 < T ? columnEnd - c0 : T);
    const int32_t r0 = band * W;
    const int32_t lanes = M - r0 < W ? M - r0 : W;
    const bool contiguous = lanes == W && int64_t{r0} - ws >= 0 && int64_t{r0} + (W - 1) + ws <= M - 1;
    const bool permuted = !contiguous && M >= W;
    int32_t laneRow[W];
    for (int l = 0; l < W; ++l) laneRow[l] = l < lanes ? r0 + l : M - 1;
    const typename V::I ownRows = V::loadIndex(laneRow);
    // First row of the W-row run a permuted group loads for rows[]; lanes
    // hold rows[l] minus it.
    auto runStart = [&](const int32_t* rows) { return rows[0] < M - W ? rows[0] : M - W; };
    auto runLanes = [&](const int32_t* rows, int32_t first) {
      int32_t offset[W];
      for (int l = 0; l < W; ++l) offset[l] = rows[l] - first;
      return V::lanes(V::loadIndex(offset));
    };
    const int32_t ownFirst = contiguous ? r0 : permuted ? runStart(laneRow) : 0;
    const typename V::Lanes ownLanes = permuted ? runLanes(laneRow, ownFirst) : V::lanes(V::splatIndex(0));
    const double* own[T];
    typename V::D mine0[T];
    for (int t = 0; t < T; ++t) {
      const int32_t c = c0 + (t < groups ? t : groups - 1);
      own[t] = job.elements + c * columnLength + ownFirst;
      mine0[t] = V::gather(job.patches, V::mulIndex(V::addIndex(ownRows, V::splatIndex(c * M)), V::splatIndex(P)));
      for (int32_t s = 0; s < K; ++s) {
        slotDistance[t * slotStride + s] = V::splatF(unfilled);
        slotIndex[t * slotStride + s] = V::splatIndex(0);
      }
    }

    // Distinct candidate columns of the tile, and the block shape.
    const int32_t firstColumn = clampToRange(int64_t{c0} - ws, N);
    const int32_t lastColumn = clampToRange(int64_t{c0} + (groups - 1) + ws, N);
    const int64_t columns = int64_t{lastColumn} - firstColumn + 1;
    const int64_t fitRows = kBlockEntries / columns;
    const int64_t blockRows = width <= fitRows ? width : fitRows >= C ? fitRows / C * C : 1;
    const int64_t pieceColumns = blockRows > 1 || columns <= kBlockEntries ? columns : kBlockEntries;

    for (int64_t dr0 = -int64_t{ws}; dr0 <= ws; dr0 += blockRows) {
      const int64_t rows = ws - dr0 + 1 < blockRows ? ws - dr0 + 1 : blockRows;
      int64_t nextDc[T];
      for (int t = 0; t < T; ++t) nextDc[t] = -int64_t{ws};
      for (int64_t pieceBegin = firstColumn; pieceBegin <= lastColumn; pieceBegin += pieceColumns) {
        const int64_t pieceEnd =
            pieceBegin + pieceColumns <= lastColumn + 1 ? pieceBegin + pieceColumns : lastColumn + 1;
        // Without clamped columns the first and the last T - 1 columns of a
        // tile each serve only some of its groups: they are computed in
        // pairs, column k for groups 0..k with column width + k for groups
        // k + 1..T - 1, so that no chain computes a column its group does
        // not scan.
        const bool pairEnds = contiguous && groups == T && width >= T && int64_t{c0} - ws >= 0 &&
                              int64_t{c0} + (T - 1) + ws <= N - 1 && pieceColumns == columns;
        const int64_t passes = pairEnds ? width : pieceEnd - pieceBegin;
        for (int64_t pass = 0; pass < passes; ++pass) {
          const int64_t cc = pieceBegin + pass;
          const int split = pairEnds && pass < T - 1 ? static_cast<int>(pass) : -1;
          const int runs = split >= 0 ? 2 * C : C;
          // The first band of a strip brings the columns the next column
          // tile adds into L2 (the runs and element 0 of the strip's rows),
          // one per column computed here: the hardware does not follow runs
          // that far apart.
          if (band == firstBand && dr0 == -int64_t{ws} && cc - firstColumn < T && c0 + T < columnEnd) {
            const int64_t ahead = int64_t{lastColumn} + 1 + (cc - firstColumn);
            if (ahead < N) {
              const int64_t rowLo = clampToRange(firstBand * W - int64_t{ws}, M);
              const int64_t rowHi = clampToRange((firstBand + bandCount) * W - 1 + int64_t{ws}, M);
              const double* next = job.elements + ahead * columnLength;
              for (int64_t offset = 0; offset < columnLength; offset += stride)
                for (int64_t r = rowLo; r <= rowHi + 7; r += 8)
                  __builtin_prefetch(next + offset + (r <= rowHi ? r : rowHi), 0, 2);
              for (int64_t r = rowLo; r <= rowHi; ++r) __builtin_prefetch(job.patches + (ahead * M + r) * P, 0, 2);
            }
          }
          for (int64_t i0 = 0; i0 < rows; i0 += C) {
            const int count = static_cast<int>(rows - i0 < C ? rows - i0 : C);
            const double* candidate[2 * C];
            typename V::Lanes candidateLanes[2 * C];
            typename V::I candidateRows[2 * C];
            typename V::I candidateIndex[2 * C];
            typename V::D theirs0[2 * C];
            // Unused chains repeat the last candidate and are not filed.
            for (int j = 0; j < runs; ++j) {
              const int64_t dr = dr0 + i0 + (j % C < count ? j % C : count - 1);
              const int64_t column = j < C ? cc : cc + width;
              if (contiguous) {
                const int32_t first = static_cast<int32_t>(r0 + dr);
                const int32_t pixel = first + static_cast<int32_t>(column) * M;
                candidate[j] = job.elements + column * columnLength + first;
                candidateLanes[j] = ownLanes;
                candidateRows[j] = V::splatIndex(0);
                candidateIndex[j] = V::addIndex(V::splatIndex(pixel), V::laneNumbers());
                theirs0[j] = V::gather(job.patches, V::addIndex(V::splatIndex(pixel * P), laneTimesP));
              } else {
                int32_t row[W];
                for (int l = 0; l < W; ++l) row[l] = clampToRange(laneRow[l] + dr, M);
                const int32_t first = permuted ? runStart(row) : 0;
                candidate[j] = job.elements + column * columnLength + first;
                candidateLanes[j] = permuted ? runLanes(row, first) : ownLanes;
                candidateRows[j] = V::loadIndex(row);
                candidateIndex[j] = V::addIndex(candidateRows[j], V::splatIndex(static_cast<int32_t>(cc) * M));
                theirs0[j] = V::gather(job.patches, V::mulIndex(candidateIndex[j], V::splatIndex(P)));
              }
            }
            typename V::F distance[C * T];
            const int64_t runEnd = columnLength;
            if (P <= 0) {
              for (int j = 0; j < C * T; ++j) distance[j] = V::zeroF();
            } else if (split >= 0) {
              static_assert(T == 4, "pairs of end columns");
              if (split == 0)
                tileDistances<V, RunAccess::Contiguous, C, T, 0>(runEnd, stride, mine0, own, ownLanes, ownRows,
                                                                 theirs0, candidate, candidateLanes, candidateRows,
                                                                 distance);
              else if (split == 1)
                tileDistances<V, RunAccess::Contiguous, C, T, 1>(runEnd, stride, mine0, own, ownLanes, ownRows,
                                                                 theirs0, candidate, candidateLanes, candidateRows,
                                                                 distance);
              else
                tileDistances<V, RunAccess::Contiguous, C, T, 2>(runEnd, stride, mine0, own, ownLanes, ownRows,
                                                                 theirs0, candidate, candidateLanes, candidateRows,
                                                                 distance);
            } else if (contiguous) {
              tileDistances<V, RunAccess::Contiguous, C, T, -1>(runEnd, stride, mine0, own, ownLanes, ownRows, theirs0,
                                                            candidate, candidateLanes, candidateRows, distance);
            } else if (permuted) {
              tileDistances<V, RunAccess::Permuted, C, T, -1>(runEnd, stride, mine0, own, ownLanes, ownRows, theirs0,
                                                          candidate, candidateLanes, candidateRows, distance);
            } else {
              tileDistances<V, RunAccess::Gathered, C, T, -1>(runEnd, stride, mine0, own, ownLanes, ownRows, theirs0,
                                                          candidate, candidateLanes, candidateRows, distance);
            }
            for (int j = 0; j < count; ++j) {
              const int64_t entry = (cc - pieceBegin) * rows + i0 + j;
              const int64_t pairEntry = entry + width * rows;
              blockIndex[entry] = candidateIndex[j];
              if (split >= 0) blockIndex[pairEntry] = candidateIndex[C + j];
#pragma GCC unroll 16
              for (int t = 0; t < T; ++t)
                blockDistance[t][split >= 0 && t > split ? pairEntry : entry] = distance[j * T + t];
            }
          }
        }
        // Each group files the candidates of its window that lie in the
        // piece, in scan order.
        for (int t = 0; t < T; ++t) {
          if (t >= groups) continue;
          const int64_t c = c0 + t;
          for (int64_t i = 0; i < rows; ++i) {
            int64_t dc = rows == 1 ? nextDc[t] : -int64_t{ws};
            for (; dc <= ws; ++dc) {
              const int64_t cc = clampToRange(c + dc, N);
              if (cc >= pieceEnd) break;
              const int64_t entry = (cc - pieceBegin) * rows + i;
              fileCandidate<V, KC>(blockDistance[t][entry], blockIndex[entry], slotDistance + t * slotStride,
                                   slotIndex + t * slotStride, K);
            }
            nextDc[t] = dc;
          }
        }
      }
    }

    for (int t = 0; t < T; ++t) {
      if (t >= groups) continue;
      writeGroupSlots<V>(slotDistance + t * slotStride, slotIndex + t * slotStride, K, r0 + int64_t{c0 + t} * M,
                         lanes, job.table, job.distances);
    }
  }
}

// Slot counts of the modules (K = 2*pk + 1) up to 15 keep the slots in
// registers: run(std::integral_constant<int, K>) for those, else run with 0,
// the same code with a run-time count.
template <class Run>
inline void withSlotCount(int32_t K, Run run) {
  switch (K) {
    case 1: return run(std::integral_constant<int, 1>{});
    case 3: return run(std::integral_constant<int, 3>{});
    case 5: return run(std::integral_constant<int, 5>{});
    case 7: return run(std::integral_constant<int, 7>{});
    case 9: return run(std::integral_constant<int, 9>{});
    case 11: return run(std::integral_constant<int, 11>{});
    case 13: return run(std::integral_constant<int, 13>{});
    case 15: return run(std::integral_constant<int, 15>{});
    default: return run(std::integral_constant<int, 0>{});
  }
}

// The group kernels keep a run-time count of slots on the stack up to
// kMaxKernelSlots and in the caller's scratch above.
template <class V>
void searchGroupsWith(const NeighbourSearchJob& job, char* slotScratch, int64_t begin, int64_t end) {
  if (job.K > kMaxKernelSlots) return searchGroupRange<V, -1>(job, slotScratch, begin, end);
  withSlotCount(job.K, [&](auto slots) { searchGroupRange<V, decltype(slots)::value>(job, slotScratch, begin, end); });
}

}  // namespace
}  // namespace nlstack
