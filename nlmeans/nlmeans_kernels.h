// The vector kernels of the nonlocal means, one set per instruction set.
// Plain declarations only: this header is included by the per-ISA units,
// which must not emit any shared inline code.
#pragma once

#include <cstdint>

#include "nlmeans/nlmeans_volume_kernels.h"
#include "runtime/simd_level.h"

namespace nlstack::nlmeanskernels {

// Pixels one tile holds: rows a multiple of every vector width, so a tile's
// columns are whole vectors; the last tile of a column reads rows past the
// image, which the padded image and the row flags cover.
constexpr int32_t kTileRows = 64;
constexpr int32_t kTileColumns = 32;

// One call's sizes and derived constants, fixed on the calling thread.
struct Job {
  int32_t M, N, C;       // image rows, columns, channels (C >= 1)
  int32_t pr;            // patch radius: patches are (2pr+1) x (2pr+1) x C
  int32_t ws;            // search radius: shifts -ws .. ws in rows and columns
  // The image with its border repeated: margin = ws + pr on every side and
  // kTileRows more rows below; channel ch, row r, column c (image coordinates,
  // r in [-margin, M + margin + kTileRows), c in [-margin, N + margin)) at
  // padded[ch*plane + (r + margin) + (c + margin)*Mp].
  const double* padded;
  int64_t margin, Mp, plane;
  // rowInside[t + ws] = 1 when row t is in the image, 0 otherwise, for t in
  // [-ws, M + ws + kTileRows).
  const double* rowInside;
  double threshold;  // 2 sigma^2 P, P = (2pr+1)^2 C
  double gain;       // 1 / (P h^2)
  int64_t tilesDown;  // tiles per image column: ceil(M / kTileRows)
  double* out;        // M x N x C
  // Nearest selection: candidates kept per pixel besides the pixel itself;
  // 0 = every candidate in the window.
  int32_t K;
};

// Scratch doubles one call of a tile range needs.
int64_t tileScratchDoubles(const Job& job);

// One shift's terms of the settings' risk estimate for `count` pixels (one
// tile's, column by column): each array below holds C planes of count values.
struct RiskShift {
  const double* S;          // the shift's distances, NaN outside the image
  const double* self;       // the pixels' values
  const double* candidate;  // the candidates' values (anything where S is NaN)
  const double* mirror;     // the values at p - s, or null when p is in no candidate's patch
  int64_t count;
  int32_t C;
  double threshold, gain, slopeGain;  // slopeGain = 2 gain
};
// The sums of one candidate setting (nlmeans_risk_kernels.inl): den and big
// one plane each, the rest C planes.
struct RiskSums {
  double *den, *big, *num, *slopeValue, *slope, *bigSlope;
};

struct KernelSet {
  // Tiles [begin, end) of the image, tile t at rows (t % tilesDown) *
  // kTileRows, columns (t / tilesDown) * kTileColumns; writes their pixels of
  // job.out.
  void (*denoiseTiles)(const Job& job, double* scratch, int64_t begin, int64_t end);
  // Every candidate's S for the pixels of one tile (its rows x columns,
  // column by column, no gaps), one such plane per shift in the order of
  // the weighted sums; NaN for a candidate outside the image.
  void (*tileDistances)(const Job& job, double* scratch, int64_t tile, double* distances);
  // w[i] = expNegative(x[i]) for x >= 0 or NaN: e^-x, 0 from x >= 708 on and
  // for NaN.
  void (*expNegative)(const double* x, double* w, int64_t count);
  // The terms of one shift added to sums, and to `also` too unless null
  // (two candidates of one patch radius and h, whose windows differ).
  void (*addRiskTerms)(const RiskShift& shift, const RiskSums& sums, const RiskSums* also);
  SimdLevel level;
  // Tiles [begin, end) of a volume job (tile t at index t % tiles[0] down,
  // t / tiles[0] % tiles[1] across, t / (tiles[0] tiles[1]) deep); writes
  // their voxels of job.out.
  void (*denoiseVolumeTiles)(const VolumeJob& job, double* scratch, int64_t begin, int64_t end);
};

namespace portable { extern const KernelSet kernels; }
namespace avx2 { extern const KernelSet kernels; }
namespace avx512 { extern const KernelSet kernels; }

}  // namespace nlstack::nlmeanskernels
