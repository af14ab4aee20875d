// stackscatter: the transpose of stackgather, kernel by kernel.
//   out = stackscatter(images, filterBank, batchSize, filterSize, imageSize, stackNeighbourhood)
// The filter size comes before the image size, as in stackgather; the
// input-count message lists them the other way round.
#include "host/int_conversion.h"
#include "host/module_entries.h"
#include "stackconv/stack_convolve_adjoint.h"

namespace nlstack {

void stackscatterEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 6) {
    mexErrMsgTxt("The input arguments should be 6: images in vectors,  filters in vectors, batch size, image size, filter size, image local neighborhood");
    return;
  }
  if (nlhs != 1) {
    mexErrMsgTxt("The output arguments should be 1: matrix of convolution results");
    return;
  }
  const double* images = mxGetPr(prhs[0]);
  const double* filterBank = mxGetPr(prhs[1]);
  const int32_t B = truncToInt32(mxGetPr(prhs[2])[0]);
  const HalfSizes h = decodeHalfSizes(mxGetPr(prhs[3]));
  const double* imageSize = mxGetPr(prhs[4]);
  const int32_t M = truncToInt32(imageSize[0]);
  const int32_t N = truncToInt32(imageSize[1]);
  const double* stack = mxGetPr(prhs[5]);

  plhs[0] = mxCreateDoubleMatrix_700(wrapMul(M, N), B, 0);
  double* out = mxGetPr(plhs[0]);
  stackConvolveAdjoint(images, filterBank, B, h, M, N, stack, out);
}

}  // namespace nlstack
