// The trailing name-value options of bm3d and their defaults, through the one
// options layer (host/name_value_options.h).
#pragma once

#include <cstdint>

#include "bm3d/bm3d_denoise.h"
#include "host/mex_api.h"

namespace nlstack {

// The profiles of docs/bm3d.md, for images in [0, 1]: above this noise sigma
// the larger blocks and looser matches of the high-noise profile.
inline constexpr double kHighNoiseSigma = 40.0 / 255.0;

// The defaults for a noise sigma (p->sigma set) and C channels: both
// stages, the opponent colours for three channels. The profile switch and
// the match thresholds are stated for an image in [0, 1]; dataRange (the
// span of the image's values, 'DataRange') scales them to its units.
void defaultBm3dParameters(double sigma, int32_t C, Bm3dParameters* p);
void defaultBm3dParameters(double sigma, int32_t C, double dataRange, Bm3dParameters* p);

// The 'DataRange' option of prhs[first ..], if given (else *dataRange is
// left alone), read before the defaults that depend on it; every name is
// checked as readBm3dOptions checks it.
bool readBm3dDataRange(const mxArray* const prhs[], int first, int nrhs, double* dataRange);

// Reads prhs[first ..] as name-value pairs into p (which holds the defaults)
// and frame (which holds the whole image). M, N, C: the image's size.
// Raises the error of the first bad pair on the calling thread and returns
// false.
bool readBm3dOptions(const mxArray* const prhs[], int first, int nrhs, int32_t M, int32_t N, int32_t C,
                     Bm3dParameters* p, Bm3dFrame* frame);

}  // namespace nlstack
