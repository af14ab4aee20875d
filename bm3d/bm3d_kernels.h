// The vector kernels of the block matching and the collaborative filters, one
// set per instruction set. Plain declarations only: this header is included
// by the per-ISA units, which must not emit any shared inline code.
#pragma once

#include <cstdint>

#include "runtime/simd_level.h"

namespace nlstack::bm3dkernels {

// Distances are stored per reference shift by shift, dr + ws at index
// dr + ws of a row of shiftStride(ws) doubles: whole vectors at every level.
inline constexpr int32_t shiftStride(int32_t ws) { return (2 * ws + 1 + 7) / 8 * 8; }
inline constexpr int32_t shiftWords(int32_t ws) { return (shiftStride(ws) + 63) / 64; }

// The matching plane: pixel (r, c) at g[r + c * ld], with NaN for at least
// ws rows and columns around the image and ws + 8 more rows below it, so
// that every candidate of every lane can be read and one outside the image
// has a NaN distance.
struct MatchJob {
  const double* g;
  int64_t ld;
  int32_t block;
  int32_t ws;
};

// The filters' planes (column-major, M rows) and constants, fixed on the
// calling thread.
struct FilterJob {
  int32_t block;
  int32_t C;
  int64_t M;
  const double* const* noisy;  // C planes
  const double* const* basic;  // C planes for the Wiener stage, null for the hard one
  double* const* num;          // C planes: the weighted sums of the estimates
  double* const* den;          // C planes: the sums of the weights
  const double* dct;     // dct[k * block + i]: frequency k at sample i (orthonormal DCT-II)
  const double* dctT;    // dctT[i * block + k] = dct[k * block + i]
  const double* window;  // window[j * block + i]: the Kaiser window at row i, column j
  // Per channel ch and group size n = 2^e: at [ch * 8 + e], the hard
  // threshold lambda sigma_ch sqrt(n), or the Wiener stage's n sigma_ch^2.
  const double* shrink;
};

// Scratch doubles one rectDistances call needs: rows and columns spanned
// by the rectangle's blocks.
inline int64_t rectScratchDoubles(int32_t nr, int32_t height, int32_t span) {
  return (int64_t{height} + int64_t{nr} * span) * 8;
}

// Scratch doubles one filterGroup call needs.
int64_t groupScratchDoubles(int32_t block, int32_t groupSize);

// The first pass of the 2-D transform (along the rows) of every block whose
// top-left corner lies in rows [r0, r0 + rows - block], columns
// [c0, c0 + cols): at [(c - c0) * block + l) * rows + (r - r0) + i] the
// frequency l of row r + i of the block at column c, for one channel; so a
// rectangle's blocks share it.
struct RowTransforms {
  const double* noisy;
  const double* basic;  // the Wiener stage's, else null
  int32_t r0, c0, rows;
};

struct KernelSet {
  // D[a * shiftStride(ws) + dr + ws], a = c * nr + k, = the distance of the
  // reference block at (rows[k], cols[c]) to the candidate at (rows[k] + dr,
  // cols[c] + dc), for every dr in [-ws, ws] (entries past 2 ws are written
  // but mean nothing). rows and cols ascend; scratch holds
  // rectScratchDoubles of them. Bit t % 64 of hits[a * shiftWords(ws) + t /
  // 64] is set when D[a * stride + t] <= bounds[a] (never for NaN), so the
  // caller looks at those alone.
  void (*rectDistances)(const MatchJob& job, const int32_t* rows, int32_t nr, const int32_t* cols, int32_t nc,
                        int32_t dc, double* scratch, double* D, const double* bounds, uint64_t* hits);
  // rowTransforms of one plane (M rows): out as RowTransforms lays it out.
  void (*rowTransforms)(const double* plane, int64_t M, int32_t block, const double* dct, int32_t r0,
                        int32_t rows, int32_t c0, int32_t cols, double* out);
  // Filters channel ch of the group of n blocks (top-left corners rows[m],
  // cols[m]), n a power of two, from the rectangle's row transforms, and
  // adds its estimates and weights to num[ch] and den[ch].
  void (*filterGroup)(const FilterJob& job, int32_t ch, const RowTransforms& t, const int32_t* rows,
                      const int32_t* cols, int32_t n, double* scratch);
  SimdLevel level;
};

namespace portable { extern const KernelSet kernels; }
namespace avx2 { extern const KernelSet kernels; }
namespace avx512 { extern const KernelSet kernels; }

}  // namespace nlstack::bm3dkernels
