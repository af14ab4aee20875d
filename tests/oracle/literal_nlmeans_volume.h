// The literal nonlocal means over boxes in three dimensions, the oracle of
// nlmeans's volume path: plain loops over voxels, shifts, patch offsets and
// channels, each sum in the order docs/nlmeans.md states, sharing nothing
// with nlmeans/.
#pragma once

#include <cstdint>

namespace nlstack::oracle {

struct VolumeCall {
  int32_t M, N, S, C;
  int32_t pr[3], ws[3];        // rows, columns, slices
  double sigma;                // when sigmaMap is null
  const double* sigmaMap;      // M x N x S, or null
  double h;                    // 0: 0.7 times each voxel's sigma
  const unsigned char* mask;   // M x N x S (0 = outside), or null
  bool rician;
};

// out = image (M x N x S x C, column-major) denoised as `call` asks.
void nlmeansVolume(const double* image, const VolumeCall& call, double* out);

}  // namespace nlstack::oracle
