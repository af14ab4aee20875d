// The planner of the nonlocal means: the padded image and the row flags
// once, then tiles of pixels shared out over threadsForWork(pixels x shifts
// x patch) threads, each tile weighed by the kernels over the whole window
// or, for the nearest selection (K > 0), its distances taken from the
// kernels and the choice made per pixel (nearest_selection.cpp). Every pixel's sums run in one order whatever its tile,
// lane or thread (nlmeans_kernels.inl), so the bits never depend on either.
#include "nlmeans/nlmeans_denoise.h"

#include "nlmeans/nearest_selection.h"

#include <cmath>
#include <limits>
#include <vector>

#include "runtime/dispatch_record.h"
#include "runtime/parallel.h"
#include "runtime/simd_level.h"

namespace nlstack {

const nlmeanskernels::KernelSet& nlmeansKernelsFor(SimdLevel level) {
#if defined(__x86_64__)
  switch (level) {
    case SimdLevel::Avx512: return nlmeanskernels::avx512::kernels;
    case SimdLevel::Avx2: return nlmeanskernels::avx2::kernels;
    case SimdLevel::Portable: break;
  }
#else
  (void)level;  // only x86-64 builds have vector kernels
#endif
  return nlmeanskernels::portable::kernels;
}

const nlmeanskernels::KernelSet* testNlmeansKernels = nullptr;

namespace nlmeanskernels {
int64_t tileScratchDoubles(const Job& job) {
  // As denoiseTile lays them out, for the widest pair (|dr| = |dc| = ws).
  const int64_t span = 2 * int64_t{job.pr};
  const int64_t rows = kTileRows + job.ws + 8;
  const int64_t column = rows + span + 8;
  const int64_t vsum = (kTileColumns + job.ws + span) * rows;
  const int64_t weight = (kTileColumns + job.ws) * rows;
  const int64_t sums = (int64_t{job.C} + 2) * kTileColumns * kTileRows;
  return column + vsum + weight + sums;
}
}  // namespace nlmeanskernels

double nlmeansThreshold(const NlmeansParameters& p, int32_t C) {
  const double extent = 2.0 * p.patchRadius + 1.0;
  const double P = extent * extent * C;
  return 2.0 * p.sigma * p.sigma * P;
}

double nlmeansGain(const NlmeansParameters& p, int32_t C) {
  const double extent = 2.0 * p.patchRadius + 1.0;
  const double P = extent * extent * C;
  return 1.0 / (P * p.h * p.h);
}

void fillPaddedImage(const double* image, int32_t M, int32_t N, int32_t C, int64_t margin, int64_t Mp,
                     int64_t plane, double* padded, int64_t y0, int64_t y1) {
  const int64_t rowsBelow = Mp - margin - M;
  for (int32_t ch = 0; ch < C; ++ch)
    for (int64_t y = y0; y < y1; ++y) {
      int64_t c = y - margin;
      c = c < 0 ? 0 : c >= N ? N - 1 : c;
      const double* from = image + ch * int64_t{M} * N + c * M;
      double* to = padded + ch * plane + y * Mp;
      for (int64_t i = 0; i < margin; ++i) to[i] = from[0];
      for (int64_t i = 0; i < M; ++i) to[margin + i] = from[i];
      for (int64_t i = 0; i < rowsBelow; ++i) to[margin + M + i] = from[M - 1];
    }
}

void nlmeansDenoiseWith(const nlmeanskernels::KernelSet& kernels, const double* image, int32_t M, int32_t N,
                        int32_t C, const NlmeansParameters& p, double* out) {
  using namespace nlmeanskernels;
  const int64_t shifts = (2 * int64_t{p.searchRadius} + 1) * (2 * int64_t{p.searchRadius} + 1);
  const int64_t patch = (2 * int64_t{p.patchRadius} + 1) * C;
  const int threads = threadsForWork(static_cast<double>(M) * N * shifts * patch);

  Job job{};
  job.M = M;
  job.N = N;
  job.C = C;
  job.pr = p.patchRadius;
  job.ws = p.searchRadius;
  job.margin = int64_t{p.searchRadius} + p.patchRadius;
  job.Mp = M + 2 * job.margin + kTileRows;
  const int64_t Np = N + 2 * job.margin;
  job.plane = job.Mp * Np;
  job.threshold = nlmeansThreshold(p, C);
  job.gain = nlmeansGain(p, C);
  job.tilesDown = (M + kTileRows - 1) / kTileRows;
  job.out = out;
  job.K = p.K;

  std::vector<double> padded(static_cast<std::size_t>(job.plane * C));
  parallelRanges(threads, Np, [&](int64_t y0, int64_t y1) {
    fillPaddedImage(image, M, N, C, job.margin, job.Mp, job.plane, padded.data(), y0, y1);
  });
  job.padded = padded.data();
  std::vector<double> inside(static_cast<std::size_t>(M + 2 * int64_t{p.searchRadius} + kTileRows), 0.0);
  for (int32_t r = 0; r < M; ++r) inside[r + p.searchRadius] = 1.0;
  job.rowInside = inside.data();

  const int64_t tiles = job.tilesDown * ((N + kTileColumns - 1) / kTileColumns);
  const int64_t scratchDoubles = tileScratchDoubles(job);
  recordDispatch(DispatchSite::Nlmeans, kernels.level);
  if (p.K > 0) {
    // Nearest selection: each tile's distances, then a choice per pixel.
    const std::vector<int32_t> order = shiftsInSumOrder(p.searchRadius);
    parallelRanges(threads, tiles, [&](int64_t begin, int64_t end) {
      NearestScratch scratch = makeNearestScratch(job, static_cast<int64_t>(order.size() / 2));
      for (int64_t t = begin; t < end; ++t) weighNearestTile(job, kernels, order, t, scratch);
    });
    return;
  }
  parallelRanges(threads, tiles, [&](int64_t begin, int64_t end) {
    std::vector<double> scratch(static_cast<std::size_t>(scratchDoubles));
    kernels.denoiseTiles(job, scratch.data(), begin, end);
  });
}

void nlmeansDenoise(const double* image, int32_t M, int32_t N, int32_t C, const NlmeansParameters& p,
                    double* out) {
  const nlmeanskernels::KernelSet& kernels =
      testNlmeansKernels != nullptr ? *testNlmeansKernels : nlmeansKernelsFor(activeSimdLevel());
  nlmeansDenoiseWith(kernels, image, M, N, C, p, out);
}

}  // namespace nlstack
