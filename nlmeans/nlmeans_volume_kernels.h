// One call of the nonlocal means over boxes in three dimensions: volumes,
// video, and the images that need a mask, a sigma map or the Rician
// correction. Plain declarations only, as nlmeans_kernels.h.
#pragma once

#include <cstdint>

namespace nlstack::nlmeanskernels {

// Axes in the order of the array: rows, columns, slices.
constexpr int kAxes = 3;

// One call's sizes and constants, fixed on the calling thread.
struct VolumeJob {
  int32_t M, N, S, C;         // rows, columns, slices, channels (all >= 1)
  int32_t pr[kAxes];          // patch radius per axis
  int32_t ws[kAxes];          // search radius per axis, each below its axis's size
  int32_t tile[kAxes];        // a tile's voxels per axis; tile[0] a multiple of 8
  int64_t tiles[kAxes];       // tiles per axis
  const double* image;        // M x N x S x C, column-major
  // Per-voxel noise (M x N x S) or null for one sigma: the weights of a
  // voxel use its own sigma, and h = hOverSigma * sigma unless h > 0.
  const double* sigmaMap;
  double sigma, h, hOverSigma;
  double P;                   // values a patch holds: ((2pr0+1)(2pr1+1))(2pr2+1) C
  // Voxels outside the mask (M x N x S, 0 = outside) keep their values and
  // are never candidates; null: every voxel is inside.
  const unsigned char* mask;
  bool rician;                // weighted mean of squares, less 2 sigma^2, square-rooted
  double* out;                // M x N x S x C
};

// A tile's block of the volume with its border repeated, the candidate
// flags around it, one shift's sums and the accumulators, laid out from the
// job's largest tile for vectors of `width` doubles, so that every tile of a
// call uses the same strides (nlmeans_volume_denoise.cpp).
struct VolumeLayout {
  int32_t m[kAxes];                // margins: ws + pr per axis
  int64_t Rb, Cb, Sb, blockPlane;  // block rows, columns, slices; one channel's doubles
  int64_t Rf, Cf, Sf;              // candidate flags
  int64_t RuMax, CuMax, SuMax;     // the largest joined region of a tile and its copy
  int64_t column, vsum, wsum;      // the sums of one shift
  int64_t voxels;                  // a tile's accumulator plane
  int64_t constants;               // each voxel's threshold, gain and 2 sigma^2: voxels, or 1 for one sigma
};
VolumeLayout volumeLayout(const VolumeJob& job, int32_t width);
// Scratch doubles of the layout: what one thread needs for any tile.
int64_t volumeLayoutDoubles(const VolumeLayout& layout, int32_t C);

}  // namespace nlstack::nlmeanskernels
