// The arguments stackgather and stackfiltergrad read alike: the image
// (input 0), the batch size (input 2) and the filter size (input 3), after
// the classes of all five inputs, each check in the order the users see the
// messages. The host is asked for the inputs' data in position order, once
// each. Nothing is created here, so an entry point may create its outputs
// once the checks of its own arguments pass too.
#pragma once

#include <cstdint>

#include "host/argument_checks.h"
#include "host/int_conversion.h"
#include "stackconv/stack_geometry.h"

namespace nlstack {

struct ImageFilterArguments {
  const double* data[5];  // the five inputs' values
  int32_t M;
  int32_t N;
  // Channels of an M x N x C image, each filtered with the same stack; 1
  // for a matrix.
  int32_t C;
  int32_t B;
  HalfSizes h;
};

// names: the five inputs' names in the messages.
inline bool readImageFilterArguments(const mxArray* const prhs[], const char* const names[],
                                     ImageFilterArguments* out) {
  if (!requireRealDoubles(prhs, names, 5)) return false;
  // Three dimensions are channels; more keep their error.
  const bool channels = low32(mxGetNumberOfDimensions(prhs[0])) == 3;
  if ((!channels && !requireTwoDimensional(prhs[0], "image", kChannelsHint)) ||
      !requireInt32PixelCount(prhs[0], "image") || !requireElements(prhs[2], 1, names[2]) ||
      !requireElements(prhs[3], 3, "filter size"))
    return false;
  const int* extents = channels ? mxGetDimensions_700(prhs[0]) : nullptr;
  out->data[0] = mxGetPr(prhs[0]);
  out->M = low32(mxGetM(prhs[0]));
  // (mxGetN of an M x N x C array counts N*C columns.)
  out->N = channels ? extents[1] : low32(mxGetN(prhs[0]));
  out->C = channels ? extents[2] : 1;
  for (int i = 1; i < 5; ++i) out->data[i] = mxGetPr(prhs[i]);
  const double* filterSize = out->data[3];
  if (!requireInt32Parameter(out->data[2][0], names[2], &out->B) || !requireNonNegative(out->B, names[2]) ||
      !requireFilterSizeValues(filterSize, "filter size"))
    return false;
  out->h = decodeHalfSizes(filterSize);
  return requireHalfSizeExtents(out->h.hr, out->h.hc, out->h.hn, "filter size");
}

}  // namespace nlstack
