// The nonlocal means over boxes in three dimensions (volumes, video, and
// images with a mask, a sigma map or Rician noise): every stage after the
// entry's checks.
#pragma once

#include <cstdint>

#include "nlmeans/nlmeans_kernels.h"
#include "nlmeans/nlmeans_volume_kernels.h"

namespace nlstack {

// What a call asks for, already checked: radii >= 0 (a search radius past
// its axis is cut to the axis's size less one, which changes no sum), sigma
// (or every value of the map) and h finite and positive, h = 0 for
// kDefaultHOverSigma times each voxel's sigma.
struct NlmeansVolumeParameters {
  int32_t patchRadius[nlmeanskernels::kAxes];
  int32_t searchRadius[nlmeanskernels::kAxes];
  double sigma;
  const double* sigmaMap;  // M x N x S, or null for sigma everywhere
  double h;
  const unsigned char* mask;  // M x N x S (0 = outside), or null
  bool rician;
};

// out (M x N x S x C, column-major like the volume) = the volume denoised;
// M, N, S, C >= 1. Allocates its scratch here: call it after everything is
// created.
void nlmeansVolumeDenoise(const double* volume, int32_t M, int32_t N, int32_t S, int32_t C,
                          const NlmeansVolumeParameters& p, double* out);
// The same with a given kernel set.
void nlmeansVolumeDenoiseWith(const nlmeanskernels::KernelSet& kernels, const double* volume, int32_t M, int32_t N,
                              int32_t S, int32_t C, const NlmeansVolumeParameters& p, double* out);

// The doubles one thread's scratch holds for these sizes (the entry's size
// check; the whole call holds this per thread besides its output).
int64_t nlmeansVolumeScratchDoubles(int32_t M, int32_t N, int32_t S, int32_t C, const NlmeansVolumeParameters& p);

}  // namespace nlstack
