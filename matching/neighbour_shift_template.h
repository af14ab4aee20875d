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

// The distances of G consecutive groups of one tile column (the first at
// `squares`): each group's squares summed in element order, one chain per
// group.
template <class V, int G>
inline void foldSquares(const double* squares, int64_t Hd, int32_t pr, int32_t pc, typename V::F* sum) {
  typename V::F chain[G];  // local, so the sums stay in registers
#pragma GCC unroll 16
  for (int j = 0; j < G; ++j) chain[j] = V::zeroF();
  for (int64_t a = 0; a <= 2 * int64_t{pr}; ++a) {
    for (int64_t b = 0; b <= 2 * int64_t{pc}; ++b) {
      const double* base = squares + b * Hd + a;
#pragma GCC unroll 16
      for (int j = 0; j < G; ++j) chain[j] = V::narrow(V::add(V::widen(chain[j]), V::load(base + j * V::kWidth)));
    }
  }
#pragma GCC unroll 16
  for (int j = 0; j < G; ++j) sum[j] = chain[j];
}

// foldSquares with a run-time group count 1 <= groups <= G.
template <class V, int G>
inline void foldGroups(int groups, const double* squares, int64_t Hd, int32_t pr, int32_t pc, typename V::F* sum) {
  if constexpr (G > 1) {
    if (groups < G) return foldGroups<V, G - 1>(groups, squares, Hd, pr, pc, sum);
  }
  foldSquares<V, G>(squares, Hd, pr, pc, sum);
}

// foldSquares for G chains at any places (chain j's squares from base[j],
// in the same layout), so that the groups of several columns fill the
// chains.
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

// The distances of one row of shifts (dr fixed, dc from dcFirst to dcLast) for
// groups [g0, g1) of a tile of TC columns: squares of candidate minus own,
// as in the general kernel, folded per tile column into
// rowDistance[((dc + ws)*TC + col)*J + j].
template <class V>
void shiftRowDistances(const double* padded, int64_t Ht, double* squares, int64_t Hd, int64_t TC, int64_t cols,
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
    typename V::F* chain = rowDistance + (dc + ws) * TC * J;
    for (int64_t col = 0; col < cols; ++col)
      foldGroups<V, J>(g1 - g0, squares + col * Hd + firstRow, Hd, pr, pc, chain + col * J + g0);
  }
}

// Where a mirrored tile stores the shift s = (dr, dc) of the first half
// (dr < 0, or dr = 0 and dc < 0): one block of TC*H singles each.
inline int64_t storedShift(int64_t dr, int64_t dc, int32_t ws) {
  const int64_t side = 2 * int64_t{ws} + 1;
  return dr < 0 ? (dr + ws) * side + dc + ws : ws * side + dc + ws;
}

// Shifts s = (dr, dc), dc from dcFirst to dcLast, of the first half for a
// mirrored tile: the distances at every q of the tile and of the tile moved
// by -s (rows [0, laneRows - dr), the columns of both), folded into `region`
// (column x at (x - xlo)*Hr). The tile's own part goes to rowDistance as in
// shiftRowDistances; the moved part, d_q(s) at q = p - s, is what pixel p of
// the tile files at the shift -s: stored at store[storedShift(s)*TC*H +
// col*H + row of p].
template <class V>
void mirroredShiftRow(const double* padded, int64_t Ht, double* squares, int64_t Hq, float* region, int64_t Hr,
                      int64_t TC, int64_t H, int64_t cols, int64_t laneRows, int64_t dr, int32_t ws, int32_t pr,
                      int32_t pc, int groups, typename V::F* rowDistance, float* store, int64_t dcFirst,
                      int64_t dcLast) {
  constexpr int W = V::kWidth;
  constexpr int J = V::kChains;
  const int qGroups = static_cast<int>((laneRows - dr + W - 1) / W);
  const int64_t squareRows = int64_t{qGroups} * W + 2 * int64_t{pr};
  for (int64_t dc = dcFirst; dc <= dcLast; ++dc) {
    const int64_t xlo = dc > 0 ? -dc : 0, xhi = dc < 0 ? cols - dc : cols;
    for (int64_t j = xlo; j < xhi + 2 * int64_t{pc}; ++j) {
      const double* own = padded + (j + ws) * Ht + ws;
      const double* candidate = padded + (j + ws + dc) * Ht + ws + dr;
      double* out = squares + (j - xlo) * Hq;
      for (int64_t i = 0; i < squareRows; ++i) {
        const double difference = candidate[i] - own[i];
        out[i] = difference * difference;
      }
    }
    // The (column, group) pairs of the region in chunks of J chains.
    const int64_t pairs = (xhi - xlo) * qGroups;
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
    typename V::F* chain = rowDistance + (dc + ws) * TC * J;
    for (int64_t col = 0; col < cols; ++col)
      for (int g = 0; g < groups; ++g) chain[col * J + g] = V::loadF(region + (col - xlo) * Hr + int64_t{g} * W);
    float* moved = store + storedShift(dr, dc, ws) * TC * H;
    for (int64_t col = 0; col < cols; ++col) {
      const float* from = region + (col - dc - xlo) * Hr - dr;
      for (int64_t y = 0; y < laneRows; ++y) moved[col * H + y] = from[y];
    }
  }
}

// Shifts of the second half (dr > 0, or dr = 0 and dc > 0) of a mirrored
// tile, dc from dcFirst to dcLast, from the store: d_p(dr, dc) =
// d_{p+(dr, dc)}(-dr, -dc).
template <class V>
void storedShiftRow(const float* store, int64_t TC, int64_t H, int64_t cols, int64_t dr, int32_t ws, int groups,
                    typename V::F* rowDistance, int64_t dcFirst, int64_t dcLast) {
  constexpr int W = V::kWidth;
  constexpr int J = V::kChains;
  for (int64_t dc = dcFirst; dc <= dcLast; ++dc) {
    const float* moved = store + storedShift(-dr, -dc, ws) * TC * H;
    typename V::F* chain = rowDistance + (dc + ws) * TC * J;
    for (int64_t col = 0; col < cols; ++col)
      for (int g = 0; g < groups; ++g) chain[col * J + g] = V::loadF(moved + col * H + int64_t{g} * W);
  }
}

// Files the candidates dc = -ws .. ws of one row of shifts for one pixel
// group in column c (distances at filed[(dc + ws)*step], candidate rows
// `rows`), the slots copied into locals for the row when their count is
// fixed.
template <class V, int KC>
inline void fileShiftRow(const typename V::F* filed, int64_t step, typename V::I rows, int64_t c, int32_t N,
                         int32_t M, int32_t ws, typename V::F* slotDistance, typename V::I* slotIndex, int32_t K) {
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
  for (int64_t dc = -int64_t{ws}; dc <= ws; ++dc) {
    const int64_t cc = c + dc < 0 ? 0 : (c + dc >= N ? N - 1 : c + dc);
    const typename V::F d = filed[(cc - c + ws) * step];
    // Slots never decrease: a candidate no lane files below the last slot
    // is dropped by every lane.
    if (!V::anyLane(V::greater(sd[K - 1], d))) continue;
    const typename V::I candidate = V::addIndex(rows, V::splatIndex(static_cast<int32_t>(cc * M)));
    fileCandidate<V, KC>(d, candidate, sd, si, K);
  }
  if constexpr (KC > 0) {
    for (int s = 0; s < KC; ++s) {
      slotDistance[s] = distance[s];
      slotIndex[s] = index[s];
    }
  }
}

// Scratch of one tile, carved from `scratch` (aligned to 64 bytes) as
// shiftScratchShape lays it out: slots (K singles and K indices per pixel),
// two rows of shift distances (2 ws + 1 per pixel each: the fresh one and,
// for tiles whose rows clamp, the one each pixel files from), the tile's
// padded image, one shift's squares and, when mirrored, one shift's
// distances over the tile and its moved copy and the stored half.
//
// A row that clamps (r + dr outside [0, M-1]) takes the border row, whose
// candidate is the one of the shift dr' = clamp(r + dr) - r of the same
// column shift: below the image the last row of shifts that stayed inside
// (dr' = M-1-r, computed before), above it the row dr' = -r, computed
// ahead of the scan for those pixels. Lanes past the last image row compute
// but are never stored.
template <class V, int KC>
void searchShiftTileRange(const ShiftSearchJob& job, char* scratch, int64_t begin, int64_t end) {
  constexpr int W = V::kWidth;
  constexpr int J = V::kChains;
  constexpr int64_t H = int64_t{W} * J;
  const int64_t TC = job.tileColumns;
  const bool mirrored = job.mirrored;
  const int32_t M = job.M, N = job.N, ws = job.ws, pr = job.pr, pc = job.pc;
  const int32_t K = KC > 0 ? KC : job.K;
  const float unfilled = 10000000000.0f;
  const ShiftScratchShape shape = shiftScratchShape(H, W, TC, mirrored, pr, pc, ws);
  const int64_t Ht = shape.paddedRows, Wt = shape.paddedColumns, Hd = shape.squareRows, Hr = shape.regionRows;
  const int64_t rowVectors = (2 * int64_t{ws} + 1) * TC * J;
  auto* slotDistance = reinterpret_cast<typename V::F*>(scratch);
  auto* slotIndex = reinterpret_cast<typename V::I*>(slotDistance + TC * J * K);
  typename V::F* rowDistance = reinterpret_cast<typename V::F*>(slotIndex + TC * J * K);
  typename V::F* filedDistance = rowDistance + rowVectors;
  auto* padded = reinterpret_cast<double*>(filedDistance + rowVectors);
  double* squares = padded + Ht * Wt;
  float* region = reinterpret_cast<float*>(squares + Hd * shape.squareColumns);
  float* store = region + Hr * shape.regionColumns;
  const int64_t colTiles = (int64_t{N} + TC - 1) / TC;

  for (int64_t tile = begin; tile < end; ++tile) {
    const int64_t ra = tile / colTiles * H;
    const int64_t ca = tile % colTiles * TC;
    const int64_t rb = ra + H < M ? ra + H : M;
    const int64_t cb = ca + TC < N ? ca + TC : N;
    const int groups = static_cast<int>((rb - ra + W - 1) / W);
    const int64_t laneRows = int64_t{groups} * W;  // rows of the tile's lanes, a partial group's included
    const int64_t cols = cb - ca;
    const bool rowsClamp = ra - ws < 0 || ra + laneRows - 1 + ws > int64_t{M} - 1;

    for (int64_t j = 0; j < Wt; ++j) {
      const int64_t x = ca - pc - ws + j;
      for (int64_t i = 0; i < Ht; ++i) {
        const int64_t y = ra - pr - ws + i;
        padded[j * Ht + i] = y >= 0 && y < M && x >= 0 && x < N ? job.image[y + x * M] : 0.0;
      }
    }
    for (int64_t k = 0; k < TC * J * K; ++k) {
      slotDistance[k] = V::splatF(unfilled);
      slotIndex[k] = V::splatIndex(0);
    }
    auto computeRow = [&](int64_t dr, int g0, int g1) {
      shiftRowDistances<V>(padded, Ht, squares, Hd, TC, cols, dr, ws, pr, pc, g0, g1, rowDistance, -int64_t{ws}, ws);
    };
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
        computeRow(dr, g, g + 1);
        keepLanes(g, g + 1, [dr](int64_t r) { return r == -dr; });
      }
    }
    const typename V::F* filed = rowsClamp ? filedDistance : rowDistance;

    for (int64_t dr = -int64_t{ws}; dr <= ws; ++dr) {
      if (!mirrored) {
        computeRow(dr, 0, groups);
      } else if (dr < 0) {
        mirroredShiftRow<V>(padded, Ht, squares, Hd, region, Hr, TC, H, cols, laneRows, dr, ws, pr, pc, groups,
                            rowDistance, store, -int64_t{ws}, ws);
      } else if (dr == 0) {
        // Within the row, dc < 0 before dc = 0 and the dc > 0 they stand for.
        mirroredShiftRow<V>(padded, Ht, squares, Hd, region, Hr, TC, H, cols, laneRows, 0, ws, pr, pc, groups,
                            rowDistance, store, -int64_t{ws}, -1);
        shiftRowDistances<V>(padded, Ht, squares, Hd, TC, cols, 0, ws, pr, pc, 0, groups, rowDistance, 0, 0);
        storedShiftRow<V>(store, TC, H, cols, 0, ws, groups, rowDistance, 1, ws);
      } else {
        storedShiftRow<V>(store, TC, H, cols, dr, ws, groups, rowDistance, -int64_t{ws}, ws);
      }
      if (rowsClamp) keepLanes(0, groups, [dr, M](int64_t r) { return r + dr >= 0 && r + dr <= int64_t{M} - 1; });
      int32_t candidateRow[H];
      for (int64_t h = 0; h < laneRows; ++h) {
        const int64_t rr = ra + h + dr;
        candidateRow[h] = static_cast<int32_t>(rr < 0 ? 0 : (rr >= M ? M - 1 : rr));
      }
      // Scan order within the row of shifts, pixel group by pixel group with
      // the group's slots held locally; a clamped column takes the candidate
      // of the border column, the distance of the shift that reaches it
      // unclamped.
      for (int64_t col = 0; col < cols; ++col) {
        const int64_t c = ca + col;
        for (int j = 0; j < groups; ++j) {
          const typename V::I rows = V::loadIndex(candidateRow + j * W);
          const int64_t slot = (col * J + j) * K;
          fileShiftRow<V, KC>(filed + col * J + j, TC * J, rows, c, N, M, ws, slotDistance + slot, slotIndex + slot,
                              K);
        }
      }
    }

    for (int64_t col = 0; col < cols; ++col)
      for (int j = 0; j < groups; ++j)
        for (int32_t s = 0; s < K; ++s) {
          float d[W];
          int32_t index[W];
          V::storeF(d, slotDistance[(col * J + j) * K + s]);
          V::storeIndex(index, slotIndex[(col * J + j) * K + s]);
          const int64_t pix = ra + j * W + (ca + col) * M;
          for (int l = 0; l < W && ra + j * W + l < rb; ++l) {
            if (d[l] < unfilled) job.table[int64_t{K} * (pix + l) + s] = static_cast<double>(index[l]);
            if (job.distances != nullptr) job.distances[int64_t{K} * (pix + l) + s] = static_cast<double>(d[l]);
          }
        }
  }
}

template <class V>
void searchShiftTilesWith(const ShiftSearchJob& job, char* scratch, int64_t begin, int64_t end) {
  switch (job.K) {
    case 1: return searchShiftTileRange<V, 1>(job, scratch, begin, end);
    case 3: return searchShiftTileRange<V, 3>(job, scratch, begin, end);
    case 5: return searchShiftTileRange<V, 5>(job, scratch, begin, end);
    case 7: return searchShiftTileRange<V, 7>(job, scratch, begin, end);
    case 9: return searchShiftTileRange<V, 9>(job, scratch, begin, end);
    case 11: return searchShiftTileRange<V, 11>(job, scratch, begin, end);
    case 13: return searchShiftTileRange<V, 13>(job, scratch, begin, end);
    case 15: return searchShiftTileRange<V, 15>(job, scratch, begin, end);
    default: return searchShiftTileRange<V, 0>(job, scratch, begin, end);
  }
}

}  // namespace
}  // namespace nlstack
