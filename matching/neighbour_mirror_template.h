// The general search (any patch matrix: tiltseek, and peerseek when its
// shift search cannot run) in mirrored tiles or in stripes shared by all
// threads (below), each distance computed once;
// shared by the portable, AVX2 and AVX-512 units like
// neighbour_kernel_template.h (included after it: fileCandidate).
//
// Order of every distance: d_x(s) = fold over e = 0..P-1 of
// (X[x + s][e] - X[x][e])^2, candidate minus own, the square in double, the
// running sum widened, added and rounded to single after every element, from
// 0: the literal scan's operands, steps and order. d_p(s) and d_{p+s}(-s)
// are the same bits (the differences are negations of each other, their
// squares the same doubles, folded in the same order; only a NaN's payload
// may differ, and a NaN is never filed), so a tile computes the first half
// of the shifts in scan order (dr < 0, then dr = 0 with dc < 0) over itself
// and over itself moved by -s, files its own part and stores the moved part,
// which its pixels file at -s in the second half. Every pixel files its
// candidates in its own scan order (dr outer, dc inner); a clamped candidate
// is the border pixel, filed with the distance of the shift that reaches it
// unclamped (the same pixel pair): docs/neighbour_search.md.
#pragma once

#include <type_traits>

#include "matching/neighbour_kernels.h"

namespace nlstack {
namespace {

// Where a tile stores the shift s = (dr, dc) of the first half: one block
// of TC*H singles each.
inline int64_t mirrorStoredShift(int64_t dr, int64_t dc, int32_t ws) {
  const int64_t side = 2 * int64_t{ws} + 1;
  return dr < 0 ? (dr + ws) * side + dc + ws : ws * side + dc + ws;
}

// G chains at once, chain j the distance from the own run own[j] to the
// candidate run candidate[j]; element e of a run lies e*Hs doubles on.
template <class V, int G>
inline void foldPairs(const double* const* own, const double* const* candidate, int64_t end, int64_t Hs,
                      typename V::F* sum) {
  typename V::F chain[G];  // local, so the sums stay in registers
  const double* mine[G];
  const double* theirs[G];
#pragma GCC unroll 16
  for (int j = 0; j < G; ++j) {
    chain[j] = V::zeroF();
    mine[j] = own[j];
    theirs[j] = candidate[j];
  }
  for (int64_t offset = 0; offset < end; offset += Hs) {
#pragma GCC unroll 16
    for (int j = 0; j < G; ++j) {
      const typename V::D difference = V::sub(V::load(theirs[j] + offset), V::load(mine[j] + offset));
      const typename V::D square = V::mul(difference, difference);
      chain[j] = V::narrow(V::add(V::widen(chain[j]), square));
    }
  }
#pragma GCC unroll 16
  for (int j = 0; j < G; ++j) sum[j] = chain[j];
}

// foldPairs with a run-time chain count 1 <= count <= G.
template <class V, int G>
inline void foldPairCount(int count, const double* const* own, const double* const* candidate, int64_t end,
                          int64_t Hs, typename V::F* sum) {
  if constexpr (G > 1) {
    if (count < G) return foldPairCount<V, G - 1>(count, own, candidate, end, Hs, sum);
  }
  foldPairs<V, G>(own, candidate, end, Hs, sum);
}

// One tile's geometry and scratch. The block holds the patches of rows
// [ra - ws, ...) and columns [ca - ws - pad, ...), pad = kMirrorPadColumns,
// in bands of 2 W rows (W = kWidth) starting every W rows: any W
// consecutive rows lie in one band, so that every run a fold reads (P
// elements of W rows, one band's row of 2 W doubles each) is one contiguous
// stream. Band k of block column b holds element e of block row W k + l at
// ((b*bands + k)*P + e)*2W + l; zeros outside the image (never filed).
// Tiles and stripes keep their patches in such a block; `firstColumn` is the
// column of x = 0 in it (ws + pad for a tile, whose x counts from its first
// column; pad for a stripe, whose x is the image column).
template <int W>
struct BandBlock {
  static constexpr int64_t kBandRows = 2 * W;
  const double* block;
  int64_t bands, P;
  int32_t ws;
  int64_t firstColumn;
  const double* at(int64_t y, int64_t x) const {
    const int64_t i = y + ws;
    return block + ((x + firstColumn) * bands + i / W) * P * kBandRows + i % W;
  }
  int64_t columnStride() const { return bands * P * kBandRows; }
};

// Fills block columns [b0, b1) of a block whose first row is image row
// `firstRow` and whose block column b is image column firstImageColumn + b.
template <int W>
void fillBandBlock(const double* patches, int32_t P, int32_t M, int32_t N, int64_t firstRow,
                   int64_t firstImageColumn, int64_t bands, int64_t b0, int64_t b1, double* block) {
  for (int64_t b = b0; b < b1; ++b) {
    const int64_t x = firstImageColumn + b;
    for (int64_t k = 0; k < bands; ++k) {
      double* band = block + (b * bands + k) * P * 2 * W;
      for (int64_t l = 0; l < 2 * W; ++l) {
        const int64_t y = firstRow + k * W + l;
        if (y >= 0 && y < M && x >= 0 && x < N) {
          const double* patch = patches + int64_t{P} * (y + x * M);
          for (int64_t e = 0; e < P; ++e) band[e * 2 * W + l] = patch[e];
        } else {
          for (int64_t e = 0; e < P; ++e) band[e * 2 * W + l] = 0.0;
        }
      }
    }
  }
}

template <int W>
struct MirrorTile : BandBlock<W> {
  int64_t TC, H, cols, laneRows;
  int groups;
};

// T own columns against C shifts of one row, T*C chains (chain t*C + j: own
// column t at shift j, whose candidate is column t + j of the candidate
// runs): each candidate run loaded feeds up to min(T, C) chains. Columns lie
// colStride doubles apart, element e of a run e*Hs doubles on. Not inlined:
// inlined, the sanitized build's callers referred to the C++ personality
// routine, a weak symbol no vector unit may define.
template <class V, int T, int C>
__attribute__((noinline)) void foldGrid(const double* own, const double* candidate, int64_t colStride, int64_t end, int64_t Hs,
                     typename V::F* sum) {
  typename V::F chain[T * C];  // local, so the sums stay in registers
#pragma GCC unroll 16
  for (int k = 0; k < T * C; ++k) chain[k] = V::zeroF();
  for (int64_t offset = 0; offset < end; offset += Hs) {
    // One candidate run live at a time, the own runs read where they are
    // used (from L1): the chains and little else fit the registers.
#pragma GCC unroll 16
    for (int k = 0; k < T + C - 1; ++k) {
      const typename V::D theirs = V::load(candidate + k * colStride + offset);
#pragma GCC unroll 16
      for (int t = 0; t < T; ++t) {
        if (k - t < 0 || k - t >= C) continue;
        const typename V::D difference = V::sub(theirs, V::load(own + t * colStride + offset));
        const typename V::D square = V::mul(difference, difference);
        chain[t * C + k - t] = V::narrow(V::add(V::widen(chain[t * C + k - t]), square));
      }
    }
  }
#pragma GCC unroll 16
  for (int k = 0; k < T * C; ++k) sum[k] = chain[k];
}

// The grid of foldGrid: own columns and shifts per pass, groups per sweep
// (their runs of a row of candidate columns stay in L2 while it is swept).
// With 8 lanes a candidate run spans two cache lines of its band: 4 own
// against 6 candidate runs touch 50 KB, past a 48 KB L1, and 3 against 5
// (41 KB) ran W-steer's tiles about a tenth faster on AVX-512. Each chain
// folds its pair alone, so the grid changes no bit.
template <int W>
constexpr int kGridColumns = W >= 8 ? 3 : 4;
constexpr int kGridShifts = 3;
constexpr int64_t kSweepGroups = 4;

// The first half's shifts (dr <= 0 fixed, dc from dcFirst to dcLast, all of
// the first half) over the tile and the tile moved by -s: the tile's own
// part to rowDistance[((dc + ws)*TC + x)*J + g], the moved part (the
// distance of q = p - s, which pixel p files at -s) to
// store[(mirrorStoredShift(s)*TC + col of p)*H + row of p]. Passes are
// grids of own columns and shifts; a pass with some chain in neither part
// computes it anyway, from the block's padding columns, and drops it.
template <class V>
void mirroredRow(const MirrorTile<V::kWidth>& t, int64_t dr, int64_t dcFirst, int64_t dcLast, typename V::F* rowDistance,
                 float* store) {
  constexpr int W = V::kWidth;
  constexpr int J = V::kChains;
  constexpr int TG = kGridColumns<V::kWidth>, CG = kGridShifts;
  const int64_t up = -dr;
  const int64_t movedGroups = (t.laneRows + up + W - 1) / W;
  const int64_t end = t.P * t.kBandRows;
  const int64_t colStride = t.columnStride();
  const int64_t xFirst = -dcLast < 0 ? -dcLast : 0;
  const int64_t xLast = t.cols - dcFirst > t.cols ? t.cols - dcFirst : t.cols;  // past the end
  typename V::F sum[TG * CG];
  float lanes[W];
  auto inTile = [&](int64_t x, int64_t g) { return x >= 0 && x < t.cols && g < t.groups; };
  auto inMoved = [&](int64_t x, int64_t dc, int64_t g) {
    return x + dc >= 0 && x + dc < t.cols && (g + 1) * W > up && g * W < t.laneRows + up;
  };
  for (int64_t g0 = 0; g0 < movedGroups; g0 += kSweepGroups) {
    const int64_t g1 = g0 + kSweepGroups < movedGroups ? g0 + kSweepGroups : movedGroups;
    for (int64_t x0 = xFirst; x0 < xLast; x0 += TG) {
      for (int64_t g = g0; g < g1; ++g) {
        for (int64_t dc0 = dcFirst; dc0 <= dcLast; dc0 += CG) {
          bool any = false;
          for (int a = 0; a < TG && !any; ++a)
            for (int j = 0; j < CG && !any; ++j) {
              const int64_t x = x0 + a, dc = dc0 + j;
              any = x < xLast && dc <= dcLast && (inTile(x, g) || inMoved(x, dc, g));
            }
          if (!any) continue;
          foldGrid<V, TG, CG>(t.at(g * W, x0), t.at(g * W + dr, x0 + dc0), colStride, end, t.kBandRows, sum);
          for (int a = 0; a < TG; ++a)
            for (int j = 0; j < CG; ++j) {
              const int64_t x = x0 + a, dc = dc0 + j;
              if (x >= xLast || dc > dcLast) continue;
              const typename V::F d = sum[a * CG + j];
              if (inTile(x, g)) rowDistance[((dc + t.ws) * t.TC + x) * J + g] = d;
              if (!inMoved(x, dc, g)) continue;
              float* moved = store + (mirrorStoredShift(dr, dc, t.ws) * t.TC + x + dc) * t.H;
              const int64_t y0 = g * W - up;
              if (y0 >= 0 && y0 + W <= t.laneRows) {
                V::storeF(moved + y0, d);
              } else {
                V::storeF(lanes, d);
                for (int l = 0; l < W; ++l)
                  if (y0 + l >= 0 && y0 + l < t.laneRows) moved[y0 + l] = lanes[l];
              }
            }
        }
      }
    }
  }
}

// Pairs of one pass of directRow: the runs folded together and where their
// sums go.
template <class V>
struct PairBatch {
  static constexpr int J = V::kChains;
  const double* own[J];
  const double* candidate[J];
  int64_t dc[J];
  int64_t x[J];
  int64_t g[J];
  int count = 0;
};

// Shifts (dr, dcFirst..dcLast) computed over the tile alone, groups [g0, g1).
template <class V>
void directRow(const MirrorTile<V::kWidth>& t, int64_t dr, int64_t dcFirst, int64_t dcLast, int g0, int g1,
               typename V::F* rowDistance) {
  constexpr int W = V::kWidth;
  constexpr int J = V::kChains;
  const int64_t end = t.P * t.kBandRows;
  PairBatch<V> batch;
  auto flush = [&] {
    if (batch.count == 0) return;
    typename V::F sum[J];
    foldPairCount<V, J>(batch.count, batch.own, batch.candidate, end, t.kBandRows, sum);
    for (int k = 0; k < batch.count; ++k)
      rowDistance[((batch.dc[k] + t.ws) * t.TC + batch.x[k]) * J + batch.g[k]] = sum[k];
    batch.count = 0;
  };
  for (int64_t x = 0; x < t.cols; ++x)
    for (int64_t dc = dcFirst; dc <= dcLast; ++dc)
      for (int64_t g = g0; g < g1; ++g) {
        const int k = batch.count++;
        batch.own[k] = t.at(g * W, x);
        batch.candidate[k] = t.at(g * W + dr, x + dc);
        batch.dc[k] = dc;
        batch.x[k] = x;
        batch.g[k] = g;
        if (batch.count == J) flush();
      }
  flush();
}

// Shifts of the second half (dr > 0, or dr = 0 and dc > 0), dc from dcFirst
// to dcLast, from the store: d_p(dr, dc) = d_{p+(dr, dc)}(-dr, -dc).
template <class V>
void storedRow(const MirrorTile<V::kWidth>& t, const float* store, int64_t dr, int64_t dcFirst, int64_t dcLast,
               typename V::F* rowDistance) {
  constexpr int W = V::kWidth;
  constexpr int J = V::kChains;
  for (int64_t dc = dcFirst; dc <= dcLast; ++dc) {
    const float* moved = store + mirrorStoredShift(-dr, -dc, t.ws) * t.TC * t.H;
    typename V::F* chain = rowDistance + (dc + t.ws) * t.TC * J;
    for (int64_t col = 0; col < t.cols; ++col)
      for (int g = 0; g < t.groups; ++g) chain[col * J + g] = V::loadF(moved + col * t.H + int64_t{g} * W);
  }
}

// Files one row of shifts for one pixel group in column c, its distances
// at filed[(dc + ws)*step].
template <class V, int KC>
inline void fileMirrorRow(const typename V::F* filed, int64_t step, typename V::I rows, int64_t c, int32_t N,
                          int32_t M, int32_t ws, typename V::F* slotDistance, typename V::I* slotIndex, int32_t K) {
  fileCandidateRow<V, KC>([filed, step](int64_t entry) { return filed[entry * step]; }, rows, c, N, M, ws,
                          slotDistance, slotIndex, K);
}

// fileMirrorRow for two pixel groups of column c, side by side (their
// distances one vector apart).
template <class V, int KC>
inline void fileMirrorRowTwoGroups(const typename V::F* filed, int64_t step, typename V::I rows0, typename V::I rows1,
                                   int64_t c, int32_t N, int32_t M, int32_t ws, typename V::F* slotDistance,
                                   typename V::I* slotIndex) {
  fileCandidateRowTwoGroups<V, KC>(
      [filed, step](int64_t entry) { return V::TwoGroups::join(filed[entry * step], filed[entry * step + 1]); }, rows0,
      rows1, c, N, M, ws, slotDistance, slotIndex);
}

// Tiles [begin, end) of kWidth*kChains rows x job.tileColumns, numbered row
// tile outer, with one thread's scratch (mirrorScratchShape, aligned to 64
// bytes): slots (K singles and K indices per pixel), two rows of shift
// distances (the fresh one and, for tiles whose rows clamp, the one each
// pixel files from), the patch block and the stored half.
//
// A row that clamps (r + dr outside [0, M-1]) takes the border row, whose
// candidate is the one of the shift dr' = clamp(r + dr) - r of the same
// column shift: below the image the last row of shifts that stayed inside
// (dr' = M-1-r, filed before), above it the row dr' = -r, computed ahead of
// the scan for those pixels. Lanes past the last image row compute but are
// never stored.
template <class V, int KC>
void searchMirrorTileRange(const MirrorSearchJob& job, char* scratch, int64_t begin, int64_t end) {
  constexpr int W = V::kWidth;
  constexpr int J = V::kChains;
  constexpr int64_t H = int64_t{W} * J;
  const int64_t TC = job.tileColumns;
  const int32_t M = job.M, N = job.N, ws = job.ws, P = job.P;
  const int32_t K = KC > 0 ? KC : job.K;
  const float unfilled = 10000000000.0f;
  const MirrorScratchShape shape = mirrorScratchShape(H, W, TC, ws);
  const int64_t rowVectors = (2 * int64_t{ws} + 1) * TC * J;
  auto* slotDistance = reinterpret_cast<typename V::F*>(scratch);
  auto* slotIndex = reinterpret_cast<typename V::I*>(slotDistance + TC * J * K);
  typename V::F* rowDistance = reinterpret_cast<typename V::F*>(slotIndex + TC * J * K);
  typename V::F* filedDistance = rowDistance + rowVectors;
  auto* block = reinterpret_cast<double*>(filedDistance + rowVectors);
  float* store = reinterpret_cast<float*>(block + shape.blockColumns * shape.blockBands * P * 2 * W);

  for (int64_t tile = begin; tile < end; ++tile) {
    const TileBounds bounds = tileBounds(tile, H, TC, M, N, W);
    const int64_t ra = bounds.ra, ca = bounds.ca, rb = bounds.rb;
    const int groups = bounds.groups;
    const int64_t laneRows = bounds.laneRows, cols = bounds.cols;
    const bool rowsClamp = ra - ws < 0 || ra + laneRows - 1 + ws > int64_t{M} - 1;

    fillBandBlock<W>(job.patches, P, M, N, ra - ws, ca - ws - kMirrorPadColumns, shape.blockBands, 0,
                     shape.blockColumns, block);
    const MirrorTile<W> t{{block, shape.blockBands, P, ws, ws + kMirrorPadColumns}, TC, H, cols, laneRows, groups};
    for (int64_t k = 0; k < TC * J * K; ++k) {
      slotDistance[k] = V::splatF(unfilled);
      slotIndex[k] = V::splatIndex(0);
    }
    // filedDistance takes the fresh row of groups [g0, g1) in the lanes where
    // `take` holds.
    auto keepLanes = [&](int g0, int g1, auto take) {
      typename V::Mask mask[J];
      for (int j = g0; j < g1; ++j) {
        float flag[W];
        for (int l = 0; l < W; ++l) flag[l] = take(ra + j * W + l) ? 1.0f : 0.0f;
        mask[j] = V::greater(V::loadF(flag), V::splatF(0.5f));
      }
      for (int64_t shift = 0; shift <= 2 * int64_t{ws}; ++shift)
        for (int64_t col = 0; col < cols; ++col)
          for (int j = g0; j < g1; ++j) {
            const int64_t k = (shift * TC + col) * J + j;
            filedDistance[k] = V::select(mask[j], rowDistance[k], filedDistance[k]);
          }
    };
    if (rowsClamp) {
      for (int64_t k = 0; k < rowVectors; ++k) filedDistance[k] = V::splatF(unfilled);
      // Rows above ws clamp at the top for dr < -r: their row dr' = -r
      // first, for the group of row r alone.
      const int64_t lowest = -(ra + laneRows - 1 < ws ? ra + laneRows - 1 : int64_t{ws});
      for (int64_t dr = lowest; dr <= -ra; ++dr) {
        const int g = static_cast<int>((-dr - ra) / W);
        directRow<V>(t, dr, -int64_t{ws}, ws, g, g + 1, rowDistance);
        keepLanes(g, g + 1, [dr](int64_t r) { return r == -dr; });
      }
    }
    const typename V::F* filed = rowsClamp ? filedDistance : rowDistance;

    for (int64_t dr = -int64_t{ws}; dr <= ws; ++dr) {
      if (dr < 0) {
        mirroredRow<V>(t, dr, -int64_t{ws}, ws, rowDistance, store);
      } else if (dr == 0) {
        // Within the row, dc < 0 before dc = 0 and the dc > 0 they stand for.
        mirroredRow<V>(t, 0, -int64_t{ws}, -1, rowDistance, store);
        directRow<V>(t, 0, 0, 0, 0, groups, rowDistance);
        storedRow<V>(t, store, 0, 1, ws, rowDistance);
      } else {
        storedRow<V>(t, store, dr, -int64_t{ws}, ws, rowDistance);
      }
      if (rowsClamp) keepLanes(0, groups, [dr, M](int64_t r) { return r + dr >= 0 && r + dr <= int64_t{M} - 1; });
      int32_t candidateRow[H];
      for (int64_t h = 0; h < laneRows; ++h) {
        const int64_t rr = ra + h + dr;
        candidateRow[h] = static_cast<int32_t>(rr < 0 ? 0 : (rr >= M ? M - 1 : rr));
      }
      // Scan order within the row of shifts, pixel group by pixel group.
      for (int64_t col = 0; col < cols; ++col) {
        const int64_t c = ca + col;
        // Two groups at a time where the slot count is fixed.
        for (int j = 0; j < groups;) {
          const int64_t slot = (col * J + j) * K;
          if constexpr (KC > 0) {
            if (j + 1 < groups) {
              fileMirrorRowTwoGroups<V, KC>(filed + col * J + j, TC * J, V::loadIndex(candidateRow + j * W),
                                            V::loadIndex(candidateRow + (j + 1) * W), c, N, M, ws,
                                            slotDistance + slot, slotIndex + slot);
              j += 2;
              continue;
            }
          }
          fileMirrorRow<V, KC>(filed + col * J + j, TC * J, V::loadIndex(candidateRow + j * W), c, N, M, ws,
                               slotDistance + slot, slotIndex + slot, K);
          ++j;
        }
      }
    }

    for (int64_t col = 0; col < cols; ++col)
      for (int j = 0; j < groups; ++j)
        writeGroupSlots<V>(slotDistance + (col * J + j) * K, slotIndex + (col * J + j) * K, K,
                           ra + j * W + (ca + col) * M, static_cast<int>(std::min<int64_t>(W, rb - ra - j * W)),
                           job.table, job.distances);
  }
}

// Stripes: the image cut into stripes of whole rows, all threads on one
// stripe at a time, so that nothing is duplicated per thread. The block
// (as a tile's, bands of 2 W rows every W rows, rows [ra - ws, ...) and
// columns [-pad, N + pad)) and `full`, every shift's distance for every
// pixel of the stripe ((shift*N + x)*stripeRows + row), are shared; each
// pass writes its own part of them and reads what the pass before wrote.
inline int64_t stripeShift(int64_t dr, int64_t dc, int32_t ws) {
  return (dr + ws) * (2 * int64_t{ws} + 1) + dc + ws;
}

// Block columns [begin, end) of stripe `stripe` (block column b is image
// column b - pad).
template <class V>
__attribute__((noinline)) void fillStripeBlock(const MirrorStripeJob& job, int64_t stripe, int64_t begin, int64_t end) {
  constexpr int W = V::kWidth;
  fillBandBlock<W>(job.patches, job.P, job.M, job.N, stripe * job.stripeRows - job.ws, -kMirrorPadColumns,
                   stripeBands(job.stripeRows, W, job.ws), begin, end, job.block);
}

// Units [begin, end) of the first half's shifts of a stripe: unit u is the
// row of shifts dr = u / chunks - ws (dc up to ws, or to 0 when dr = 0) over
// the own columns of chunk u % chunks, swept as a tile's. Each computes
// d_x(s) over the stripe's rows and, below them, the ws rows of pixels
// q = p - s whose shift s is the shift -s of a stripe pixel p: full[s] at x
// takes the first, full[-s] at x + dc the second. Only pairs in the image
// are kept.
template <class V>
__attribute__((noinline)) void stripeShifts(const MirrorStripeJob& job, int64_t stripe, int64_t begin,
                                            int64_t end) {
  constexpr int W = V::kWidth;
  constexpr int TG = kGridColumns<V::kWidth>, CG = kGridShifts;
  const int32_t M = job.M, N = job.N, ws = job.ws;
  const int64_t Hst = job.stripeRows;
  const int64_t ra = stripe * Hst;
  const int64_t rb = ra + Hst < M ? ra + Hst : M;
  const int64_t laneRows = (rb - ra + W - 1) / W * W;
  const int64_t groups = laneRows / W;
  const BandBlock<W> t{job.block, stripeBands(Hst, W, ws), job.P, ws, kMirrorPadColumns};
  const int64_t colStride = t.columnStride();
  const int64_t foldEnd = t.P * t.kBandRows;
  const int64_t chunks = job.shiftChunks;
  typename V::F sum[TG * CG];
  float lanes[W];
  for (int64_t u = begin; u < end; ++u) {
    const int64_t dr = u / chunks - ws, chunk = u % chunks;
    const int64_t dcLast = dr < 0 ? ws : 0;
    const int64_t up = -dr;
    // Own rows: the stripe's, and below it the moved ones inside the image.
    const int64_t ownEnd = ra + laneRows + up < M ? laneRows + up : M - ra;
    const int64_t ownGroups = (ownEnd + W - 1) / W;
    const int64_t xa = N * chunk / chunks, xb = N * (chunk + 1) / chunks;
    for (int64_t g0 = 0; g0 < ownGroups; g0 += kSweepGroups) {
      const int64_t g1 = g0 + kSweepGroups < ownGroups ? g0 + kSweepGroups : ownGroups;
      for (int64_t x0 = xa; x0 < xb; x0 += TG) {
        for (int64_t g = g0; g < g1; ++g) {
          for (int64_t dc0 = -int64_t{ws}; dc0 <= dcLast; dc0 += CG) {
            // A grid with no pair in the image is skipped: the others read
            // within the block's padding.
            bool any = false;
            for (int a = 0; a < TG && !any; ++a)
              for (int j = 0; j < CG && !any; ++j)
                any = x0 + a < xb && dc0 + j <= dcLast && x0 + a + dc0 + j >= 0 && x0 + a + dc0 + j < N;
            if (!any) continue;
            foldGrid<V, TG, CG>(t.at(g * W, x0), t.at(g * W + dr, x0 + dc0), colStride, foldEnd, t.kBandRows,
                                sum);
            for (int a = 0; a < TG; ++a)
              for (int j = 0; j < CG; ++j) {
                const int64_t x = x0 + a, dc = dc0 + j;
                if (x >= xb || dc > dcLast || x + dc < 0 || x + dc >= N) continue;
                const typename V::F d = sum[a * CG + j];
                if (g < groups) V::storeF(job.full + (stripeShift(dr, dc, ws) * N + x) * Hst + g * W, d);
                if (dr == 0 && dc == 0) continue;
                const int64_t y0 = g * W - up;
                if (y0 + W <= 0 || y0 >= laneRows) continue;
                float* moved = job.full + (stripeShift(-dr, -dc, ws) * N + x + dc) * Hst;
                if (y0 >= 0 && y0 + W <= laneRows) {
                  V::storeF(moved + y0, d);
                } else {
                  V::storeF(lanes, d);
                  for (int l = 0; l < W; ++l)
                    if (y0 + l >= 0 && y0 + l < laneRows) moved[y0 + l] = lanes[l];
                }
              }
          }
        }
      }
    }
  }
}

// Files every candidate of kGroups (1 or 2) pixel groups of the stripe,
// group g[k] of column x[k], in scan order, from `full`: a clamped
// candidate takes the distance of the shift that reaches the border pixel.
// Two groups are filed side by side as vectors of twice the lanes, each lane
// keeping its own first fit. Lanes past the last row repeat it and are never
// stored.
template <class V, int KC, int kGroups>
__attribute__((noinline)) void fileStripeGroups(const MirrorStripeJob& job, int64_t ra, int64_t rb, const int64_t* x,
                                               const int64_t* g) {
  using L = std::conditional_t<kGroups == 2, typename V::TwoGroups, V>;
  constexpr int W = V::kWidth;
  constexpr int S = KC > 0 ? KC : kMaxKernelSlots;
  const int32_t M = job.M, N = job.N, ws = job.ws;
  const int32_t K = KC > 0 ? KC : job.K;
  const int64_t Hst = job.stripeRows;
  auto combine = [](const auto* v) {
    if constexpr (kGroups == 2) return L::join(v[0], v[1]);
    else return v[0];
  };
  const typename V::F unfilled[2] = {V::splatF(10000000000.0f), V::splatF(10000000000.0f)};
  const typename V::I zero[2] = {V::splatIndex(0), V::splatIndex(0)};
  typename L::F slotDistance[S];
  typename L::I slotIndex[S];
  for (int32_t s = 0; s < K; ++s) {
    slotDistance[s] = combine(unfilled);
    slotIndex[s] = combine(zero);
  }
  int32_t row[kGroups][W];
  for (int k = 0; k < kGroups; ++k)
    for (int l = 0; l < W; ++l)
      row[k][l] = static_cast<int32_t>(ra + g[k] * W + l < rb ? ra + g[k] * W + l : rb - 1);
  for (int64_t dr = -int64_t{ws}; dr <= ws; ++dr) {
    int32_t candidateRow[kGroups][W], lane[kGroups][W];
    bool plain[kGroups];
    typename V::I rows[kGroups];
    for (int k = 0; k < kGroups; ++k) {
      plain[k] = true;
      for (int l = 0; l < W; ++l) {
        const int64_t rr = row[k][l] + dr < 0 ? 0 : (row[k][l] + dr >= M ? M - 1 : row[k][l] + dr);
        candidateRow[k][l] = static_cast<int32_t>(rr);
        lane[k][l] = static_cast<int32_t>(rr - row[k][l]);  // the shift row that reaches it
        plain[k] = plain[k] && lane[k][l] == dr && row[k][l] == ra + g[k] * W + l;
      }
      rows[k] = V::loadIndex(candidateRow[k]);
    }
    const typename L::I rowsL = combine(rows);
    for (int64_t dc = -int64_t{ws}; dc <= ws; ++dc) {
      typename V::F d[kGroups];
      typename V::I column[kGroups];
      for (int k = 0; k < kGroups; ++k) {
        const int64_t cc = x[k] + dc < 0 ? 0 : (x[k] + dc >= N ? N - 1 : x[k] + dc);
        column[k] = V::splatIndex(static_cast<int32_t>(cc * M));
        if (plain[k]) {
          d[k] = V::loadF(job.full + x[k] * Hst + g[k] * W + stripeShift(dr, cc - x[k], ws) * N * Hst);
        } else {
          float lanes[W];
          for (int l = 0; l < W; ++l)
            lanes[l] = job.full[(stripeShift(lane[k][l], cc - x[k], ws) * N + x[k]) * Hst + (row[k][l] - ra)];
          d[k] = V::loadF(lanes);
        }
      }
      const typename L::F dL = combine(d);
      if (!L::anyLane(L::greater(slotDistance[K - 1], dL))) continue;
      const typename L::I candidate = L::addIndex(rowsL, combine(column));
      fileCandidate<L, KC>(dL, candidate, slotDistance, slotIndex, K);
    }
  }
  for (int k = 0; k < kGroups; ++k) {
    typename V::F distance[S];
    typename V::I index[S];
    for (int32_t s = 0; s < K; ++s) {
      if constexpr (kGroups == 2) {
        distance[s] = k == 0 ? L::low(slotDistance[s]) : L::high(slotDistance[s]);
        index[s] = k == 0 ? L::low(slotIndex[s]) : L::high(slotIndex[s]);
      } else {
        distance[s] = slotDistance[s];
        index[s] = slotIndex[s];
      }
    }
    writeGroupSlots<V>(distance, index, K, ra + g[k] * W + x[k] * M,
                       static_cast<int>(std::min<int64_t>(W, rb - ra - g[k] * W)), job.table, job.distances);
  }
}

// The stripe's pixel groups in columns [begin, end), two at a time: the
// groups of one column in pairs, and where a column has an odd count its
// last group beside the next column's.
template <class V, int KC>
__attribute__((noinline)) void fileStripe(const MirrorStripeJob& job, int64_t stripe, int64_t begin, int64_t end) {
  constexpr int W = V::kWidth;
  const int64_t Hst = job.stripeRows;
  const int64_t ra = stripe * Hst;
  const int64_t rb = ra + Hst < job.M ? ra + Hst : job.M;
  const int64_t groups = (rb - ra + W - 1) / W;
  const bool odd = groups % 2 == 1;
  // Positions at function scope: addressable locals of a loop body give
  // sanitized vector units a personality routine, a weak symbol.
  int64_t xs[2], gs[2];
  for (int64_t x = begin; x < end; ++x) {
    for (int64_t g = 0; g + 1 < groups; g += 2) {
      xs[0] = xs[1] = x;
      gs[0] = g;
      gs[1] = g + 1;
      fileStripeGroups<V, KC, 2>(job, ra, rb, xs, gs);
    }
    if (odd && (x - begin) % 2 == 0) {
      xs[0] = x;
      xs[1] = x + 1;
      gs[0] = gs[1] = groups - 1;
      if (x + 1 < end) {
        fileStripeGroups<V, KC, 2>(job, ra, rb, xs, gs);
      } else {
        fileStripeGroups<V, KC, 1>(job, ra, rb, xs, gs);
      }
    }
  }
}

template <class V>
void stripePassWith(const MirrorStripeJob& job, StripePass pass, int64_t stripe, int64_t begin, int64_t end) {
  if (pass == StripePass::Fill) return fillStripeBlock<V>(job, stripe, begin, end);
  if (pass == StripePass::Shifts) return stripeShifts<V>(job, stripe, begin, end);
  withSlotCount(job.K, [&](auto slots) { fileStripe<V, decltype(slots)::value>(job, stripe, begin, end); });
}

template <class V>
void searchMirrorTilesWith(const MirrorSearchJob& job, char* scratch, int64_t begin, int64_t end) {
  withSlotCount(job.K, [&](auto slots) { searchMirrorTileRange<V, decltype(slots)::value>(job, scratch, begin, end); });
}

}  // namespace
}  // namespace nlstack
