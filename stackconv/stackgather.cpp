// stackgather: forward stack convolution with a bank of B kernels.
//   out = stackgather(image, filterBank, batchSize, filterSize, stackNeighbourhood)
#include "host/argument_checks.h"
#include "host/int_conversion.h"
#include "host/module_entries.h"
#include "stackconv/stack_convolve.h"

namespace nlstack {
namespace {
// The input-count message's words, with the README's for the same argument.
constexpr const char* kInputNames[] = {"image", "filter in vectors (the filter bank)", "batch_size (B)", "filter size",
                                       "image local neighborhood (the stack)"};
}  // namespace

void stackgatherEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 5) {
    mexErrMsgTxt("Number of the input arguments should be 5: image,  filter in vectors, batch_size, filter size, image local neighborhood");
    return;
  }
  if (nlhs != 1) {
    mexErrMsgTxt("The output arguments should be 1: matrix of convolution results");
    return;
  }
  // Classes and lengths first, values once every input is read, and nothing
  // is created before all of them pass.
  if (!requireRealDoubles(prhs, kInputNames, 5) || !requireTwoDimensional(prhs[0], "image", kChannelsHint) ||
      !requireInt32PixelCount(prhs[0], "image") || !requireElements(prhs[2], 1, kInputNames[2]) || !requireElements(prhs[3], 3, "filter size"))
    return;
  const double* image = mxGetPr(prhs[0]);
  const int32_t M = low32(mxGetM(prhs[0]));
  const int32_t N = low32(mxGetN(prhs[0]));
  const double* filterBank = mxGetPr(prhs[1]);
  const double* batchSize = mxGetPr(prhs[2]);
  const double* filterSize = mxGetPr(prhs[3]);
  const double* stack = mxGetPr(prhs[4]);
  int32_t B;
  if (!requireInt32Parameter(batchSize[0], kInputNames[2], &B) || !requireNonNegative(B, kInputNames[2]) ||
      !requireFilterSizeValues(filterSize, "filter size"))
    return;
  const HalfSizes h = decodeHalfSizes(filterSize);
  if (!requireHalfSizeExtents(h.hr, h.hc, h.hn, "filter size") ||
      !requireStackAndBank(prhs[4], kInputNames[4], prhs[1], kInputNames[1], h.hr, h.hc, h.hn, B, int64_t{M} * N))
    return;
  warnStackOutOfRange(stack, kInputNames[4], h.hn, int64_t{M} * N);

  plhs[0] = mxCreateDoubleMatrix_700(wrapMul(M, N), B, 0);
  double* out = mxGetPr(plhs[0]);
  stackConvolve(image, M, N, filterBank, B, h, stack, out);
}

}  // namespace nlstack
