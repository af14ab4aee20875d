// The entry's path for what the 2-D kernels do not take: volumes (M x N x S,
// M x N x S x C), radii that differ between axes, masks, sigma maps and
// Rician noise. Every call without these keeps the 2-D kernels and their bits.
#pragma once

#include "host/mex_api.h"
#include "nlmeans/nlmeans_denoise.h"
#include "nlmeans/nlmeans_options.h"

namespace nlstack {

// Whether the call needs the 3-D path: 'Volume' true, 'Noise' 'rician', a
// 'Mask', a radius with more than one value (the last pair of each name
// decides), or a sigma of more than one value shaped like the image's
// pixels. Reads the arguments without raising anything: a malformed call
// takes the 2-D path, whose checks name its fault.
bool nlmeansTakesVolumePath(int nrhs, const mxArray* const prhs[]);

// The entry on that path: the checks (the shape, the options, the radii per
// axis, the map and the mask), then plhs[0] shaped like the image, denoised.
// Its settings are fixed and sigma must be given.
void nlmeansVolumeEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* const prhs[]);

}  // namespace nlstack
