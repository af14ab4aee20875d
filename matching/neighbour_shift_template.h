// The peerseek search of interior pixels, shared by the portable, AVX2 and
// AVX-512 units like neighbour_kernel_template.h (which it extends; included
// after it). For a pixel whose window is never clamped, each patch vector is
// the zero-padded image block, so the difference of element (a, b) to the
// candidate at shift (dr, dc) is Ipad(x + (dr, dc)) - Ipad(x) at x = p + (a,
// b): one difference image per shift, squared once for every pixel of a tile.
// A distance is then the single-precision fold of those squares in element
// order (row offset outer, column offset inner), the same operands, steps and
// order as the general kernel's, so the same bits. Shifts are taken in scan
// order (dr outer, dc inner), so each pixel files its candidates in scan
// order; slots live in the caller's scratch. Columns may be clamped: the
// candidate of a clamped shift is the border pixel, reached unclamped by
// another shift of the same row, so a row of shifts is computed before it is
// filed. Rows must not be clamped.
#pragma once

namespace nlstack {
namespace {

// The distances of the J groups of one tile column: the squares of each
// group's elements summed in element order, one chain per group. A full tile
// reads its groups at fixed offsets; a partial one repeats its last group.
template <class V, bool kFull>
inline void foldSquares(const double* squares, int64_t Hd, int32_t pr, int32_t pc, const int64_t* groupOffset,
                        typename V::F* sum) {
  constexpr int J = V::kChains;
  typename V::F chain[J];  // local, so the sums stay in registers
#pragma GCC unroll 16
  for (int j = 0; j < J; ++j) chain[j] = V::zeroF();
  for (int64_t a = 0; a <= 2 * int64_t{pr}; ++a) {
    for (int64_t b = 0; b <= 2 * int64_t{pc}; ++b) {
      const double* base = squares + b * Hd + a;
#pragma GCC unroll 16
      for (int j = 0; j < J; ++j)
        chain[j] = V::narrow(V::add(V::widen(chain[j]), V::load(base + (kFull ? j * V::kWidth : groupOffset[j]))));
    }
  }
#pragma GCC unroll 16
  for (int j = 0; j < J; ++j) sum[j] = chain[j];
}

// Scratch of one tile, carved from `scratch` (aligned to 64 bytes): slots
// (K singles and K indices per pixel), the tile's padded image, one shift's
// squares and the distances of one row of shifts (2 ws + 1 per pixel).
template <class V, int KC>
void searchShiftTileRange(const ShiftSearchJob& job, char* scratch, int64_t begin, int64_t end, int64_t step) {
  constexpr int W = V::kWidth;
  constexpr int J = V::kChains;
  constexpr int64_t H = int64_t{W} * J;
  constexpr int64_t TC = kShiftTileColumns;
  const int32_t M = job.M, N = job.N, ws = job.ws, pr = job.pr, pc = job.pc;
  const int32_t K = KC > 0 ? KC : job.K;
  const float unfilled = 10000000000.0f;
  const int64_t Ht = H + 2 * int64_t{pr} + 2 * int64_t{ws}, Wt = TC + 2 * int64_t{pc} + 2 * int64_t{ws};
  const int64_t Hd = H + 2 * int64_t{pr};
  auto* slotDistance = reinterpret_cast<typename V::F*>(scratch);
  auto* slotIndex = reinterpret_cast<typename V::I*>(slotDistance + TC * J * K);
  typename V::F* rowDistance = reinterpret_cast<typename V::F*>(slotIndex + TC * J * K);
  auto* padded = reinterpret_cast<double*>(rowDistance + (2 * int64_t{ws} + 1) * TC * J);
  double* squares = padded + Ht * Wt;
  const int64_t colTiles = (int64_t{job.colEnd} - job.colBegin + TC - 1) / TC;

  for (int64_t tile = begin; tile < end; tile += step) {
    const int64_t ra = job.rowBegin + tile / colTiles * H;
    const int64_t ca = job.colBegin + tile % colTiles * TC;
    const int64_t rb = ra + H < job.rowEnd ? ra + H : job.rowEnd;
    const int64_t cb = ca + TC < job.colEnd ? ca + TC : job.colEnd;
    const int groups = static_cast<int>((rb - ra) / W);
    const int64_t cols = cb - ca;
    // Chains past the tile's groups repeat its last group and are not filed.
    int64_t groupOffset[J];
    for (int j = 0; j < J; ++j) groupOffset[j] = int64_t{j < groups ? j : groups - 1} * W;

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

    for (int64_t dr = -int64_t{ws}; dr <= ws; ++dr) {
      for (int64_t dc = -int64_t{ws}; dc <= ws; ++dc) {
        // Candidate minus own, as in the general kernel.
        const int64_t squareRows = (rb - ra) + 2 * int64_t{pr};
        for (int64_t j = 0; j < cols + 2 * int64_t{pc}; ++j) {
          const double* own = padded + (j + ws) * Ht + ws;
          const double* candidate = padded + (j + ws + dc) * Ht + ws + dr;
          double* out = squares + j * Hd;
          for (int64_t i = 0; i < squareRows; ++i) {
            const double difference = candidate[i] - own[i];
            out[i] = difference * difference;
          }
        }
        typename V::F* chain = rowDistance + (dc + ws) * TC * J;
        for (int64_t col = 0; col < cols; ++col) {
          if (groups == J) foldSquares<V, true>(squares + col * Hd, Hd, pr, pc, groupOffset, chain + col * J);
          else foldSquares<V, false>(squares + col * Hd, Hd, pr, pc, groupOffset, chain + col * J);
        }
      }
      // Scan order within the row of shifts; a clamped column takes the
      // candidate of the border column, the distance of the shift that
      // reaches it unclamped.
      for (int64_t col = 0; col < cols; ++col) {
        const int64_t c = ca + col;
        for (int64_t dc = -int64_t{ws}; dc <= ws; ++dc) {
          const int64_t cc = c + dc < 0 ? 0 : (c + dc >= N ? N - 1 : c + dc);
          const typename V::F* chain = rowDistance + ((cc - c + ws) * TC + col) * J;
          const int32_t first = static_cast<int32_t>(cc * M + ra + dr);
          for (int j = 0; j < groups; ++j) {
            const typename V::I index = V::addIndex(V::splatIndex(first + j * W), V::laneNumbers());
            const int64_t slot = (col * J + j) * K;
            fileCandidate<V, KC>(chain[j], index, slotDistance + slot, slotIndex + slot, K);
          }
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
          for (int l = 0; l < W; ++l)
            if (d[l] < unfilled) job.table[int64_t{K} * (pix + l) + s] = static_cast<double>(index[l]);
        }
  }
}

template <class V>
void searchShiftTilesWith(const ShiftSearchJob& job, char* scratch, int64_t begin, int64_t end, int64_t step) {
  switch (job.K) {
    case 1: return searchShiftTileRange<V, 1>(job, scratch, begin, end, step);
    case 3: return searchShiftTileRange<V, 3>(job, scratch, begin, end, step);
    case 5: return searchShiftTileRange<V, 5>(job, scratch, begin, end, step);
    case 7: return searchShiftTileRange<V, 7>(job, scratch, begin, end, step);
    case 9: return searchShiftTileRange<V, 9>(job, scratch, begin, end, step);
    case 11: return searchShiftTileRange<V, 11>(job, scratch, begin, end, step);
    case 13: return searchShiftTileRange<V, 13>(job, scratch, begin, end, step);
    case 15: return searchShiftTileRange<V, 15>(job, scratch, begin, end, step);
    default: return searchShiftTileRange<V, 0>(job, scratch, begin, end, step);
  }
}

}  // namespace
}  // namespace nlstack
