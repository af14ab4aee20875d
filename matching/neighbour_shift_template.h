// The peerseek search from the image, shared by the portable, AVX2 and
// AVX-512 units like neighbour_kernel_template.h (which it extends; included
// after it). Each patch vector is the zero-padded image block around its
// pixel, so the difference of element (a, b) to the
// candidate at shift (dr, dc) is Ipad(x + (dr, dc)) - Ipad(x) at x = p + (a,
// b): one difference image per shift, squared once for every pixel of a tile.
// A distance is then the single-precision fold of those squares in element
// order (row offset outer, column offset inner), the same operands, steps and
// order as the general kernel's, so the same bits. Shifts are taken in scan
// order (dr outer, dc inner), so each pixel files its candidates in scan
// order; slots live in the caller's scratch. A clamped shift's candidate is
// the border pixel, which another shift reaches unclamped: a clamped column
// takes that shift's distance from the same row of shifts, computed whole
// before it is filed, and a clamped row from the row of shifts that reaches
// it (below). Mirrored tiles compute only the first half of the shifts in
// scan order and read the second from it: d_p(s) = d_{p+s}(-s), the squares
// of a difference and of its negation in the same order (a NaN's payload
// aside, and a NaN is never filed); docs/neighbour_search.md.
#pragma once

namespace nlstack {
namespace {

// The distances of G pixel groups, chain j's squares from base[j] (element
// (a, b) at b*Hd + a): each group's squares summed in element order, one
// chain per group, the groups of several columns filling the chains.
template <class V, int G>
inline void foldAt(const double* const* base, int64_t Hd, int32_t pr, int32_t pc, typename V::F* sum) {
  typename V::F chain[G];
  const double* at[G];
#pragma GCC unroll 16
  for (int j = 0; j < G; ++j) {
    chain[j] = V::zeroF();
    at[j] = base[j];
  }
  for (int64_t a = 0; a <= 2 * int64_t{pr}; ++a) {
    for (int64_t b = 0; b <= 2 * int64_t{pc}; ++b) {
      const int64_t offset = b * Hd + a;
#pragma GCC unroll 16
      for (int j = 0; j < G; ++j) chain[j] = V::narrow(V::add(V::widen(chain[j]), V::load(at[j] + offset)));
    }
  }
#pragma GCC unroll 16
  for (int j = 0; j < G; ++j) sum[j] = chain[j];
}

template <class V, int G>
inline void foldAtGroups(int groups, const double* const* base, int64_t Hd, int32_t pr, int32_t pc,
                         typename V::F* sum) {
  if constexpr (G > 1) {
    if (groups < G) return foldAtGroups<V, G - 1>(groups, base, Hd, pr, pc, sum);
  }
  foldAt<V, G>(base, Hd, pr, pc, sum);
}

// Where the distance of pixel group g of tile column col at column shift dc
// lies in a row of shifts of a tile of G groups per column, in vectors: a
// group's 2 ws + 1 shifts one after the other, the order it files them in.
inline int64_t rowEntry(int64_t col, int64_t g, int64_t G, int64_t dc, int32_t ws) {
  return (col * G + g) * (2 * int64_t{ws} + 1) + dc + ws;
}

// The distances of one row of shifts (dr fixed, dc from dcFirst to dcLast) for
// groups [g0, g1) of a tile of G groups per column: squares of candidate
// minus own, as in the general kernel, folded per tile column, J groups at a
// time, into rowDistance at rowEntry.
template <class V>
void shiftRowDistances(const double* padded, int64_t Ht, double* squares, int64_t Hd, int64_t G, int64_t cols,
                       int64_t dr, int32_t ws, int32_t pr, int32_t pc, int g0, int g1, typename V::F* rowDistance,
                       int64_t dcFirst, int64_t dcLast) {
  constexpr int W = V::kWidth;
  constexpr int J = V::kChains;
  const int64_t firstRow = int64_t{g0} * W, lastRow = int64_t{g1} * W + 2 * int64_t{pr};
  for (int64_t dc = dcFirst; dc <= dcLast; ++dc) {
    for (int64_t j = 0; j < cols + 2 * int64_t{pc}; ++j) {
      const double* own = padded + (j + ws) * Ht + ws;
      const double* candidate = padded + (j + ws + dc) * Ht + ws + dr;
      double* out = squares + j * Hd;
      for (int64_t i = firstRow; i < lastRow; ++i) {
        const double difference = candidate[i] - own[i];
        out[i] = difference * difference;
      }
    }
    // The (column, group) pairs in chunks of J chains, so that a few groups
    // (the rows clamped at the top) still fill the chains.
    const int64_t span = g1 - g0, pairs = cols * span;
    for (int64_t k0 = 0; k0 < pairs; k0 += J) {
      const int count = static_cast<int>(pairs - k0 < J ? pairs - k0 : J);
      const double* base[J];
      int64_t entry[J];
      for (int k = 0; k < count; ++k) {
        const int64_t col = (k0 + k) / span, g = g0 + (k0 + k) % span;
        base[k] = squares + col * Hd + g * W;
        entry[k] = rowEntry(col, g, G, dc, ws);
      }
      typename V::F sum[J];
      foldAtGroups<V, J>(count, base, Hd, pr, pc, sum);
      for (int k = 0; k < count; ++k) rowDistance[entry[k]] = sum[k];
    }
  }
}

// Where a mirrored tile stores the shift s = (dr, dc) of the first half
// (dr < 0, or dr = 0 and dc < 0): entry storedShift(s) of each pixel group's
// run of ws (2 ws + 2) vectors, one run per group (storedGroup), so that a
// group files a row of the second half from one stretch of memory.
inline int64_t storedShift(int64_t dr, int64_t dc, int32_t ws) {
  const int64_t side = 2 * int64_t{ws} + 1;
  return dr < 0 ? (dr + ws) * side + dc + ws : ws * side + dc + ws;
}
inline int64_t storedGroup(int64_t col, int64_t g, int64_t G, int32_t ws) {
  return (col * G + g) * (int64_t{ws} * (2 * int64_t{ws} + 2));
}

// Shifts s = (dr, dc), dc from dcFirst to dcLast, of the first half for a
// mirrored tile at (ra, ca), over the columns x in [x0, x1) (relative to the
// tile): the distances at every q of the tile and of the tile moved by -s
// (rows [0, laneRows - dr), the columns of both) that lie in the image,
// folded into `region` (column x at (x - from)*Hr). The tile's own part goes
// to rowDistance as in shiftRowDistances; the moved part, d_q(s) at
// q = p - s, is what pixel p of the tile files at the shift -s: stored at
// the group's run (storedGroup), entry storedShift(s). Where q is outside
// the image, p's shift -s clamps and its stored entry is never read.
template <class V>
void mirroredShiftRow(const double* padded, int64_t Ht, double* squares, int64_t Hq, float* region, int64_t Hr,
                      int64_t G, int64_t ra, int64_t ca, int32_t M, int32_t N, int64_t cols, int64_t laneRows,
                      int64_t dr, int32_t ws, int32_t pr, int32_t pc, int groups, typename V::F* rowDistance,
                      float* store, int64_t dcFirst, int64_t dcLast, int64_t x0, int64_t x1) {
  constexpr int W = V::kWidth;
  constexpr int J = V::kChains;
  const int64_t inImage = int64_t{M} - ra < laneRows - dr ? int64_t{M} - ra : laneRows - dr;
  const int qGroups = static_cast<int>((inImage + W - 1) / W);
  const int64_t squareRows = int64_t{qGroups} * W + 2 * int64_t{pr};
  const int storedGroups = static_cast<int>((inImage + dr + W - 1) / W);
  for (int64_t dc = dcFirst; dc <= dcLast; ++dc) {
    // Region columns: the tile's and its moved copy's, within the image and
    // the range.
    int64_t from = dc > 0 ? (-dc > -ca ? -dc : -ca) : 0;
    int64_t to = dc < 0 ? (cols - dc < int64_t{N} - ca ? cols - dc : int64_t{N} - ca) : cols;
    if (from < x0) from = x0;
    if (to > x1) to = x1;
    if (from >= to) continue;
    for (int64_t j = from; j < to + 2 * int64_t{pc}; ++j) {
      const double* own = padded + (j + ws) * Ht + ws;
      const double* candidate = padded + (j + ws + dc) * Ht + ws + dr;
      double* out = squares + (j - from) * Hq;
      for (int64_t i = 0; i < squareRows; ++i) {
        const double difference = candidate[i] - own[i];
        out[i] = difference * difference;
      }
    }
    // The (column, group) pairs of the region in chunks of J chains.
    const int64_t pairs = (to - from) * qGroups;
    for (int64_t k0 = 0; k0 < pairs; k0 += J) {
      const int count = static_cast<int>(pairs - k0 < J ? pairs - k0 : J);
      const double* base[J];
      float* out[J];
      for (int k = 0; k < count; ++k) {
        const int64_t x = (k0 + k) / qGroups, g = (k0 + k) % qGroups;
        base[k] = squares + x * Hq + g * W;
        out[k] = region + x * Hr + g * W;
      }
      typename V::F sum[J];
      foldAtGroups<V, J>(count, base, Hq, pr, pc, sum);
      for (int k = 0; k < count; ++k) V::storeF(out[k], sum[k]);
    }
    for (int64_t col = from > 0 ? from : 0; col < (to < cols ? to : cols); ++col)
      for (int g = 0; g < groups; ++g)
        rowDistance[rowEntry(col, g, G, dc, ws)] = V::loadF(region + (col - from) * Hr + int64_t{g} * W);
    // Pixel p = (y, col) takes region (y - dr, col - dc): in whole groups, as
    // far as its candidate lies in the region.
    const int64_t entry = storedShift(dr, dc, ws);
    const int64_t colFirst = from + dc > 0 ? from + dc : 0, colEnd = to + dc < cols ? to + dc : cols;
    for (int64_t col = colFirst; col < colEnd; ++col) {
      const float* moved = region + (col - dc - from) * Hr - dr;
      for (int g = 0; g < storedGroups; ++g)
        V::storeF(store + (storedGroup(col, g, G, ws) + entry) * W, V::loadF(moved + int64_t{g} * W));
    }
  }
}

// Shifts of the second half (dr > 0, or dr = 0 and dc > 0) of a mirrored
// tile, dc from dcFirst to dcLast, groups [g0, g1), copied from the store
// into rowDistance: d_p(dr, dc) = d_{p+(dr, dc)}(-dr, -dc).
template <class V>
void storedShiftRow(const float* store, int64_t G, int64_t cols, int64_t dr, int32_t ws, int g0, int g1,
                    typename V::F* rowDistance, int64_t dcFirst, int64_t dcLast) {
  constexpr int W = V::kWidth;
  for (int64_t col = 0; col < cols; ++col)
    for (int g = g0; g < g1; ++g) {
      const float* run = store + storedGroup(col, g, G, ws) * W;
      for (int64_t dc = dcFirst; dc <= dcLast; ++dc)
        rowDistance[rowEntry(col, g, G, dc, ws)] = V::loadF(run + storedShift(-dr, -dc, ws) * W);
    }
}

// Files one row of shifts for one pixel group in column c, its distances
// at filed + (dc + ws)*step*W.
template <class V, int KC>
inline void fileShiftRow(const float* filed, int64_t step, typename V::I rows, int64_t c, int32_t N, int32_t M,
                         int32_t ws, typename V::F* slotDistance, typename V::I* slotIndex, int32_t K) {
  const int64_t stride = step * V::kWidth;
  fileCandidateRow<V, KC>([filed, stride](int64_t entry) { return V::loadF(filed + entry * stride); }, rows, c, N, M,
                          ws, slotDistance, slotIndex, K);
}

// fileShiftRow for two pixel groups of column c, side by side.
template <class V, int KC>
inline void fileShiftRowTwoGroups(const float* filed0, int64_t step0, const float* filed1, int64_t step1,
                                  typename V::I rows0, typename V::I rows1, int64_t c, int32_t N, int32_t M,
                                  int32_t ws, typename V::F* slotDistance, typename V::I* slotIndex) {
  const int64_t stride0 = step0 * V::kWidth, stride1 = step1 * V::kWidth;
  fileCandidateRowTwoGroups<V, KC>(
      [filed0, filed1, stride0, stride1](int64_t entry) {
        return V::TwoGroups::join(V::loadF(filed0 + entry * stride0), V::loadF(filed1 + entry * stride1));
      },
      rows0, rows1, c, N, M, ws, slotDistance, slotIndex);
}

// Scratch of one tile, carved from `scratch` (aligned to 64 bytes) as
// shiftScratchShape lays it out: slots (K singles and K indices per pixel),
// two rows of shift distances (2 ws + 1 per pixel each: the fresh one and,
// for groups whose rows clamp, the one each pixel files from), the tile's
// padded image, one shift's squares and, when mirrored, one shift's
// distances over the tile and its moved copy and the stored half. Tiles are
// job.tileRows (a multiple of the lanes) by job.tileColumns.
//
// A row that clamps (r + dr outside [0, M-1]) takes the border row, whose
// candidate is the one of the shift dr' = clamp(r + dr) - r of the same
// column shift: below the image the last row of shifts that stayed inside
// (dr' = M-1-r, computed before), above it the row dr' = -r, computed
// ahead of the scan for those pixels. Only the groups with such rows keep
// that second row; the others file straight from the fresh row or, for the
// rows of the second half, from the store. Lanes past the last image row
// compute but are never stored.
template <class V, int KC>
void searchShiftTileRange(const ShiftSearchJob& job, char* scratch, int64_t begin, int64_t end) {
  constexpr int W = V::kWidth;
  const int64_t H = job.tileRows;
  const int64_t G = H / W;
  const int64_t TC = job.tileColumns;
  const bool mirrored = job.mirrored;
  const int32_t M = job.M, N = job.N, ws = job.ws, pr = job.pr, pc = job.pc;
  const int32_t K = KC > 0 ? KC : job.K;
  const float unfilled = 10000000000.0f;
  const ShiftScratchShape shape = shiftScratchShape(H, W, TC, mirrored, pr, pc, ws);
  const int64_t Ht = shape.paddedRows, Wt = shape.paddedColumns, Hd = shape.squareRows, Hr = shape.regionRows;
  const int64_t side = 2 * int64_t{ws} + 1;
  const int64_t rowVectors = side * TC * G;
  auto* slotDistance = reinterpret_cast<typename V::F*>(scratch);
  auto* slotIndex = reinterpret_cast<typename V::I*>(slotDistance + TC * G * K);
  typename V::F* rowDistance = reinterpret_cast<typename V::F*>(slotIndex + TC * G * K);
  typename V::F* filedDistance = rowDistance + rowVectors;
  auto* padded = reinterpret_cast<double*>(filedDistance + rowVectors);
  double* squares = padded + Ht * Wt;
  float* region = reinterpret_cast<float*>(squares + Hd * shape.squareColumns);
  float* store = region + Hr * shape.regionColumns;
  // Lane buffers for the whole call: one scoped to a loop body makes
  // sanitized builds emit unwinding cleanups, a weak symbol, in vector units.
  float laneFlag[W];
  int32_t candidateRow[W];

  for (int64_t tile = begin; tile < end; ++tile) {
    const TileBounds bounds = tileBounds(tile, H, TC, M, N, W);
    const int64_t ra = bounds.ra, ca = bounds.ca, rb = bounds.rb;
    const int groups = bounds.groups;
    const int64_t laneRows = bounds.laneRows, cols = bounds.cols;
    // Groups [0, topClamped) have rows within ws of the first image row,
    // groups [bottomClamped, groups) within ws of the last (or past it).
    int topClamped = 0, bottomClamped = groups;
    while (topClamped < groups && ra + int64_t{topClamped} * W - ws < 0) ++topClamped;
    while (bottomClamped > topClamped && ra + int64_t{bottomClamped} * W - 1 + ws > int64_t{M} - 1) --bottomClamped;
    auto clamps = [&](int g) { return g < topClamped || g >= bottomClamped; };

    for (int64_t j = 0; j < Wt; ++j) {
      const int64_t x = ca - pc - ws + j;
      for (int64_t i = 0; i < Ht; ++i) {
        const int64_t y = ra - pr - ws + i;
        padded[j * Ht + i] = y >= 0 && y < M && x >= 0 && x < N ? job.image[y + x * M] : 0.0;
      }
    }
    for (int64_t k = 0; k < TC * G * K; ++k) {
      slotDistance[k] = V::splatF(unfilled);
      slotIndex[k] = V::splatIndex(0);
    }
    auto computeRow = [&](int64_t dr, int g0, int g1) {
      shiftRowDistances<V>(padded, Ht, squares, Hd, G, cols, dr, ws, pr, pc, g0, g1, rowDistance, -int64_t{ws}, ws);
    };
    // filedDistance takes the fresh row of group g, tile columns [c0, c1),
    // in the lanes where `take` holds.
    auto keepLanes = [&](int g, auto take, int64_t c0, int64_t c1) {
      for (int l = 0; l < W; ++l) laneFlag[l] = take(ra + int64_t{g} * W + l) ? 1.0f : 0.0f;
      const typename V::Mask mask = V::greater(V::loadF(laneFlag), V::splatF(0.5f));
      for (int64_t col = c0; col < c1; ++col)
        for (int64_t shift = 0; shift < side; ++shift) {
          const int64_t k = rowEntry(col, g, G, shift - ws, ws);
          filedDistance[k] = V::select(mask, rowDistance[k], filedDistance[k]);
        }
    };
    for (int g = 0; g < groups; ++g)
      if (clamps(g))
        for (int64_t col = 0; col < cols; ++col)
          for (int64_t shift = 0; shift < side; ++shift)
            filedDistance[rowEntry(col, g, G, shift - ws, ws)] = V::splatF(unfilled);
    if (topClamped > 0) {
      // Rows above ws clamp at the top for dr < -r: their row dr' = -r
      // first, for the group of row r alone.
      const int64_t lowest = -(ra + laneRows - 1 < ws ? ra + laneRows - 1 : int64_t{ws});
      for (int64_t dr = lowest; dr <= -ra; ++dr) {
        const int g = static_cast<int>((-dr - ra) / W);
        computeRow(dr, g, g + 1);
        keepLanes(g, [dr](int64_t r) { return r == -dr; }, 0, cols);
      }
    }

    // Files row dr of shifts for tile columns [c0, c1): scan order within
    // the row, pixel group by pixel group with the group's slots held
    // locally; a clamped column takes the candidate of the border column,
    // the distance of the shift that reaches it unclamped. A group files
    // from its fresh row, from the row it keeps when its rows clamp, or, for
    // the second half, from the store (read backwards).
    auto fileColumns = [&](int64_t dr, int64_t c0, int64_t c1) {
      for (int g = 0; g < groups; ++g)
        if (clamps(g))
          keepLanes(g, [dr, M](int64_t r) { return r + dr >= 0 && r + dr <= int64_t{M} - 1; }, c0, c1);
      const bool fromStore = mirrored && dr > 0;
      auto filedOf = [&](int64_t col, int j) -> const float* {
        if (clamps(j)) return reinterpret_cast<const float*>(filedDistance + rowEntry(col, j, G, -int64_t{ws}, ws));
        if (!fromStore) return reinterpret_cast<const float*>(rowDistance + rowEntry(col, j, G, -int64_t{ws}, ws));
        return store + (storedGroup(col, j, G, ws) + storedShift(-dr, ws, ws)) * W;
      };
      const bool inside = ra + dr >= 0 && ra + laneRows - 1 + dr <= int64_t{M} - 1;
      auto clampedRows = [&](int64_t first) {
        for (int l = 0; l < W; ++l) {
          const int64_t rr = first + l;
          candidateRow[l] = static_cast<int32_t>(rr < 0 ? 0 : (rr >= M ? M - 1 : rr));
        }
        return V::loadIndex(candidateRow);
      };
      for (int64_t col = c0; col < c1; ++col) {
        const int64_t c = ca + col;
        // Two groups at a time where the slot count is fixed.
        for (int j = 0; j < groups;) {
          const int take = KC > 0 && j + 1 < groups ? 2 : 1;
          for (int k = j; k < j + take && fromStore; ++k) {
            // The store's runs lie a group apart: fetched two groups ahead.
            const int64_t ahead = col * G + k + 2;
            if (ahead < c1 * G) {
              const char* next = reinterpret_cast<const char*>(
                  store + (storedGroup(0, ahead, G, ws) + storedShift(-dr, -int64_t{ws}, ws)) * W);
              for (int64_t b = 0; b < side * W * 4; b += 64) __builtin_prefetch(next + b);
            }
          }
          auto rowsOf = [&](int k) {
            return inside ? V::addIndex(V::laneNumbers(), V::splatIndex(static_cast<int32_t>(ra + int64_t{k} * W + dr)))
                          : clampedRows(ra + int64_t{k} * W + dr);
          };
          auto stepOf = [&](int k) -> int64_t { return fromStore && !clamps(k) ? -1 : 1; };
          const int64_t slot = (col * G + j) * K;
          if constexpr (KC > 0) {
            if (take == 2) {
              fileShiftRowTwoGroups<V, KC>(filedOf(col, j), stepOf(j), filedOf(col, j + 1), stepOf(j + 1), rowsOf(j),
                                           rowsOf(j + 1), c, N, M, ws, slotDistance + slot, slotIndex + slot);
              j += 2;
              continue;
            }
          }
          fileShiftRow<V, KC>(filedOf(col, j), stepOf(j), rowsOf(j), c, N, M, ws, slotDistance + slot,
                              slotIndex + slot, K);
          ++j;
        }
      }
    };

    // Region columns (relative to the tile) the moved copies reach, and how
    // many a piece of a row of shifts takes: its pixels' rows and slots stay
    // in the second-level cache between computing and filing them.
    const int64_t xBegin = -ca > -int64_t{ws} ? -ca : -int64_t{ws};
    const int64_t xEnd = cols + ws < int64_t{N} - ca ? cols + ws : int64_t{N} - ca;
    const int64_t columnBytes = G * (side + 2 * int64_t{K}) * W * 4;
    const int64_t piece = columnBytes * 8 > (int64_t{1} << 18) ? 8 : (int64_t{1} << 18) / columnBytes;
    for (int64_t dr = -int64_t{ws}; dr <= ws; ++dr) {
      if (!mirrored) {
        computeRow(dr, 0, groups);
        fileColumns(dr, 0, cols);
      } else if (dr < 0) {
        // Piece by piece: a pixel's own part of the row lies in its column's
        // piece, and its moved part goes to the store for later rows.
        for (int64_t x0 = xBegin; x0 < xEnd; x0 += piece) {
          const int64_t x1 = x0 + piece < xEnd ? x0 + piece : xEnd;
          mirroredShiftRow<V>(padded, Ht, squares, Hd, region, Hr, G, ra, ca, M, N, cols, laneRows, dr, ws, pr, pc,
                              groups, rowDistance, store, -int64_t{ws}, ws, x0, x1);
          const int64_t c0 = x0 > 0 ? x0 : 0, c1 = x1 < cols ? x1 : cols;
          if (c0 < c1) fileColumns(dr, c0, c1);
        }
      } else if (dr == 0) {
        // Within the row, dc < 0 before dc = 0 and the dc > 0 they stand
        // for, which the columns to the right store: the whole row first.
        mirroredShiftRow<V>(padded, Ht, squares, Hd, region, Hr, G, ra, ca, M, N, cols, laneRows, 0, ws, pr, pc,
                            groups, rowDistance, store, -int64_t{ws}, -1, xBegin, xEnd);
        shiftRowDistances<V>(padded, Ht, squares, Hd, G, cols, 0, ws, pr, pc, 0, groups, rowDistance, 0, 0);
        storedShiftRow<V>(store, G, cols, 0, ws, 0, groups, rowDistance, 1, ws);
        fileColumns(0, 0, cols);
      } else {
        // Only the clamped groups need the row copied; the others file from
        // the store.
        storedShiftRow<V>(store, G, cols, dr, ws, 0, topClamped, rowDistance, -int64_t{ws}, ws);
        storedShiftRow<V>(store, G, cols, dr, ws, bottomClamped, groups, rowDistance, -int64_t{ws}, ws);
        fileColumns(dr, 0, cols);
      }
    }

    for (int64_t col = 0; col < cols; ++col)
      for (int j = 0; j < groups; ++j)
        writeGroupSlots<V>(slotDistance + (col * G + j) * K, slotIndex + (col * G + j) * K, K,
                           ra + j * W + (ca + col) * M, static_cast<int>(std::min<int64_t>(W, rb - ra - j * W)),
                           job.table, job.distances);
  }
}

template <class V>
void searchShiftTilesWith(const ShiftSearchJob& job, char* scratch, int64_t begin, int64_t end) {
  withSlotCount(job.K, [&](auto slots) { searchShiftTileRange<V, decltype(slots)::value>(job, scratch, begin, end); });
}

}  // namespace
}  // namespace nlstack
