// The trailing name-value options of nlmeans (MATLAB's convention: names in
// any case, later pairs override earlier ones) and their defaults.
#pragma once

#include <cstdint>

#include "host/mex_api.h"
#include "nlmeans/nlmeans_adapt.h"
#include "nlmeans/nlmeans_denoise.h"

namespace nlstack {

// The fixed settings (docs/nlmeans.md): those of the nearest selection, and
// the first candidates of the adapted choice: patches of about 25 values
// (5 x 5 grey, 3 x 3 x 3 colour), a 15 x 15 window, h = 0.7 sigma.
inline constexpr int32_t kDefaultPatchRadius = 2;
inline constexpr int32_t kDefaultColourPatchRadius = 1;  // C >= 3
inline constexpr int32_t kDefaultSearchRadius = 7;
inline constexpr double kDefaultHOverSigma = 0.7;
// Candidates the nearest selection keeps besides the pixel itself.
inline constexpr int32_t kDefaultK = 31;
// Volumes: 3 x 3 x 3 patches in a 9 x 9 x 9 window (docs/nlmeans.md).
inline constexpr int32_t kDefaultVolumePatchRadius = 1;
inline constexpr int32_t kDefaultVolumeSearchRadius = 4;

// The options that reach past one radius for every image (nlmeans_volume.cpp
// resolves them against the array's shape): radii as given, one per axis
// (count 0 when not given), 'Volume', 'Noise' and 'Mask'.
struct NlmeansAxisOptions {
  int32_t patchRadius[3];
  int patchCount;
  int32_t searchRadius[3];
  int searchCount;
  bool volume;
  bool rician;
  const mxArray* mask;  // null when not given
};

// Reads prhs[first ..] as name-value pairs into p (which holds the defaults,
// and sigma); h defaults to kDefaultHOverSigma * sigma. 'Selection',
// 'nearest' (or 'K' without 'Selection') sets p->K, kDefaultK unless given;
// 'window' (the default) leaves it 0. Raises the error of
// the first bad pair on the calling thread and returns false. given records
// which of PatchRadius, SearchRadius and h the pairs set; a radius or K that
// is no whole number is refused (nlstack:notInteger). The radii's first
// values go to p; axes holds what only the 3-D path reads.
bool readNlmeansOptions(const mxArray* const prhs[], int first, int nrhs, NlmeansParameters* p,
                        NlmeansGiven* given, NlmeansAxisOptions* axes);

}  // namespace nlstack
