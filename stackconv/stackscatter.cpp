// stackscatter: the transpose of stackgather, kernel by kernel.
//   out = stackscatter(images, filterBank, batchSize, filterSize, imageSize, stackNeighbourhood)
// The filter size comes before the image size, as in stackgather; the
// input-count message lists them the other way round.
#include "host/argument_checks.h"
#include "host/int_conversion.h"
#include "host/module_entries.h"
#include "stackconv/stack_convolve_adjoint.h"

namespace nlstack {
namespace {
// In position order (filter size before image size): the input-count
// message's words, with the README's for the same argument.
constexpr const char* kInputNames[] = {"images in vectors", "filters in vectors (the filter bank)", "batch size (B)",
                                       "filter size", "image size", "image local neighborhood (the stack)"};
}  // namespace

void stackscatterEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 6) {
    mexErrMsgTxt("The input arguments should be 6: images in vectors,  filters in vectors, batch size, image size, filter size, image local neighborhood");
    return;
  }
  if (nlhs != 1) {
    mexErrMsgTxt("The output arguments should be 1: matrix of convolution results");
    return;
  }
  // Classes and lengths first, values once every input is read, and nothing
  // is created before all of them pass.
  if (!requireRealDoubles(prhs, kInputNames, 6) || !requireElements(prhs[2], 1, kInputNames[2]) ||
      !requireElements(prhs[3], 3, "filter size") || !requireElements(prhs[4], 2, "image size"))
    return;
  const double* images = mxGetPr(prhs[0]);
  const double* filterBank = mxGetPr(prhs[1]);
  const double* batchSize = mxGetPr(prhs[2]);
  const double* filterSize = mxGetPr(prhs[3]);
  const double* imageSize = mxGetPr(prhs[4]);
  const double* stack = mxGetPr(prhs[5]);
  int32_t B, M, N;
  if (!requireInt32Parameter(batchSize[0], kInputNames[2], &B) || !requireNonNegative(B, kInputNames[2]) ||
      !requireFilterSizeValues(filterSize, "filter size") || !requireInt32Parameter(imageSize[0], "image size", &M) ||
      !requireInt32Parameter(imageSize[1], "image size", &N) || !requireNonNegative(M, "image size") ||
      !requireNonNegative(N, "image size") || !requireInt32Size(int64_t{M} * N, "image size", "M*N"))
    return;
  const HalfSizes h = decodeHalfSizes(filterSize);
  const int64_t MN = int64_t{M} * N;
  if (!requireHalfSizeExtents(h.hr, h.hc, h.hn, "filter size") ||
      !requireStackAndBank(prhs[5], kInputNames[5], prhs[1], kInputNames[1], h.hr, h.hc, h.hn, B, MN) ||
      !requireElements(prhs[0], MN * B, kInputNames[0], "M*N*B") ||
      (MN > 0 && B > 0 && !requirePixelRows(prhs[0], MN, kInputNames[0], kImagesRowsHint)))
    return;
  warnStackOutOfRange(stack, kInputNames[5], h.hn, MN);

  plhs[0] = mxCreateDoubleMatrix_700(wrapMul(M, N), B, 0);
  double* out = mxGetPr(plhs[0]);
  stackConvolveAdjoint(images, filterBank, B, h, M, N, stack, out);
}

}  // namespace nlstack
