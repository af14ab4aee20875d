// The entry's path for what the 2-D kernels do not take: volumes (M x N x S,
// M x N x S x C), radii that differ between axes, masks, sigma maps and
// Rician noise. Every call without these keeps the 2-D kernels and their bits.
#pragma once

#include "host/mex_api.h"
#include "nlmeans/nlmeans_denoise.h"
#include "nlmeans/nlmeans_options.h"

namespace nlstack {

// Whether the call needs the 3-D path: 'Volume' true, 'Noise' 'rician', a
// 'Mask', a radius with more than one value, or a sigma shaped like the
// image's (M x N) or the volume's (M x N x S) voxels.
bool nlmeansTakesVolumePath(const mxArray* image, const mxArray* sigma, const NlmeansAxisOptions& axes);

// Checks what is left (the shape, the radii per axis, the map and the mask),
// creates plhs[0] shaped like the image and denoises it. p holds the
// options' scalars as readNlmeansOptions left them.
void nlmeansVolumeEntry(mxArray* plhs[], const mxArray* const prhs[], const NlmeansParameters& p,
                        const NlmeansAxisOptions& axes);

}  // namespace nlstack
