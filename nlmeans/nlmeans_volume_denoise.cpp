// The planner of the nonlocal means in three dimensions: tiles of voxels
// shared out over threadsForWork(voxels x shifts x patch) threads, each tile
// copying its block of the volume (border repeated) and its candidate flags
// into the thread's scratch, then weighed by the kernels over the whole
// window (nlmeans_volume_kernels.inl). A voxel's sums run in one order
// whatever its tile, lane or thread, so the bits never depend on either; the
// volume itself is never copied whole, so a call holds its output and a
// few megabytes a thread.
#include "nlmeans/nlmeans_volume_denoise.h"

#include <vector>

#include "nlmeans/nlmeans_denoise.h"
#include "nlmeans/nlmeans_options.h"
#include "runtime/dispatch_record.h"
#include "runtime/parallel.h"
#include "runtime/simd_level.h"

namespace nlstack {

namespace nlmeanskernels {

VolumeLayout volumeLayout(const VolumeJob& j, int32_t width) {
  VolumeLayout l{};
  for (int a = 0; a < kAxes; ++a) l.m[a] = j.ws[a] + j.pr[a];
  const int64_t T0 = j.tile[0], T1 = j.tile[1], T2 = j.tile[2];
  l.Rb = T0 + 2 * int64_t{l.m[0]} + 2 * width;
  l.Cb = T1 + 2 * int64_t{l.m[1]};
  l.Sb = T2 + 2 * int64_t{l.m[2]};
  l.blockPlane = l.Rb * l.Cb * l.Sb;
  l.Rf = T0 + 2 * int64_t{j.ws[0]} + width;
  l.Cf = T1 + 2 * int64_t{j.ws[1]};
  l.Sf = T2 + 2 * int64_t{j.ws[2]};
  l.RuMax = (T0 + j.ws[0] + width - 1) / width * width;
  l.CuMax = T1 + j.ws[1];
  l.SuMax = T2 + j.ws[2];
  l.column = (l.RuMax + 2 * int64_t{j.pr[0]} + width - 1) / width * width + width;
  l.vsum = l.RuMax * (l.CuMax + 2 * int64_t{j.pr[1]}) * (l.SuMax + 2 * int64_t{j.pr[2]});
  l.wsum = l.RuMax * l.CuMax * (l.SuMax + 2 * int64_t{j.pr[2]});
  l.voxels = T0 * T1 * T2;
  l.constants = j.sigmaMap != nullptr ? l.voxels : 1;
  return l;
}

int64_t volumeLayoutDoubles(const VolumeLayout& l, int32_t C) {
  return l.blockPlane * C + l.Rf * l.Cf * l.Sf + l.column + l.vsum + l.wsum + l.voxels * (2 + int64_t{C}) +
         3 * l.constants;
}

}  // namespace nlmeanskernels

namespace {

constexpr int32_t kWidest = 8;  // doubles in the widest vector: scratch sized for it fits every level

// Tiles of 64 x 16 x 8 voxels: a shift's sums stay within the core's second
// level cache (on 128 x 128 x 64, radii 1 and 5, tiles from 16 x 16 x 16 to
// 128 x 16 x 8 were within 15% of each other); an image (one slice) takes
// the 2-D tiles, 64 x 32.
nlmeanskernels::VolumeJob jobFor(const double* volume, int32_t M, int32_t N, int32_t S, int32_t C,
                                 const NlmeansVolumeParameters& p, double* out) {
  nlmeanskernels::VolumeJob j{};
  j.M = M;
  j.N = N;
  j.S = S;
  j.C = C;
  const int32_t sizes[nlmeanskernels::kAxes] = {M, N, S};
  for (int a = 0; a < nlmeanskernels::kAxes; ++a) {
    j.pr[a] = p.patchRadius[a];
    j.ws[a] = p.searchRadius[a] < sizes[a] - 1 ? p.searchRadius[a] : sizes[a] - 1;
  }
  const bool flat = S == 1;
  j.tile[0] = 64;
  j.tile[1] = flat ? 32 : 16;
  j.tile[2] = flat ? 1 : 8;
  for (int a = 0; a < nlmeanskernels::kAxes; ++a) j.tiles[a] = (sizes[a] + j.tile[a] - 1) / j.tile[a];
  j.image = volume;
  j.sigmaMap = p.sigmaMap;
  j.sigma = p.sigma;
  j.h = p.h;
  j.hOverSigma = kDefaultHOverSigma;
  j.P = (2.0 * j.pr[0] + 1.0) * (2.0 * j.pr[1] + 1.0) * (2.0 * j.pr[2] + 1.0) * C;
  j.mask = p.mask;
  j.rician = p.rician;
  j.out = out;
  return j;
}

}  // namespace

int64_t nlmeansVolumeScratchDoubles(int32_t M, int32_t N, int32_t S, int32_t C, const NlmeansVolumeParameters& p) {
  const nlmeanskernels::VolumeJob j = jobFor(nullptr, M, N, S, C, p, nullptr);
  return nlmeanskernels::volumeLayoutDoubles(nlmeanskernels::volumeLayout(j, kWidest), C);
}

void nlmeansVolumeDenoiseWith(const nlmeanskernels::KernelSet& kernels, const double* volume, int32_t M, int32_t N,
                              int32_t S, int32_t C, const NlmeansVolumeParameters& p, double* out) {
  const nlmeanskernels::VolumeJob job = jobFor(volume, M, N, S, C, p, out);
  double shifts = 1.0;
  for (int a = 0; a < nlmeanskernels::kAxes; ++a) shifts *= 2.0 * job.ws[a] + 1.0;
  const double voxels = static_cast<double>(M) * N * S;
  const int threads = threadsForWork(voxels * shifts * (2.0 * job.pr[0] + 1.0) * C);
  const int64_t tiles = job.tiles[0] * job.tiles[1] * job.tiles[2];
  const int64_t scratchDoubles = nlmeanskernels::volumeLayoutDoubles(nlmeanskernels::volumeLayout(job, kWidest), C);
  recordDispatch(DispatchSite::Nlmeans, kernels.level);
  parallelRanges(threads, tiles, [&](int64_t begin, int64_t end) {
    std::vector<double> scratch(static_cast<std::size_t>(scratchDoubles));
    kernels.denoiseVolumeTiles(job, scratch.data(), begin, end);
  });
}

void nlmeansVolumeDenoise(const double* volume, int32_t M, int32_t N, int32_t S, int32_t C,
                          const NlmeansVolumeParameters& p, double* out) {
  const nlmeanskernels::KernelSet& kernels =
      testNlmeansKernels != nullptr ? *testNlmeansKernels : nlmeansKernelsFor(activeSimdLevel());
  nlmeansVolumeDenoiseWith(kernels, volume, M, N, S, C, p, out);
}

}  // namespace nlstack
