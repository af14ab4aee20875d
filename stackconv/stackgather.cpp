// stackgather: forward stack convolution with a bank of B kernels.
//   out = stackgather(image, filterBank, batchSize, filterSize, stackNeighbourhood)
#include "host/int_conversion.h"
#include "host/module_entries.h"
#include "stackconv/stack_convolve.h"

namespace nlstack {

void stackgatherEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 5) {
    mexErrMsgTxt("Number of the input arguments should be 5: image,  filter in vectors, batch_size, filter size, image local neighborhood");
    return;
  }
  if (nlhs != 1) {
    mexErrMsgTxt("The output arguments should be 1: matrix of convolution results");
    return;
  }
  const double* image = mxGetPr(prhs[0]);
  const int32_t M = low32(mxGetM(prhs[0]));
  const int32_t N = low32(mxGetN(prhs[0]));
  const double* filterBank = mxGetPr(prhs[1]);
  const int32_t B = truncToInt32(mxGetPr(prhs[2])[0]);
  const HalfSizes h = decodeHalfSizes(mxGetPr(prhs[3]));
  const double* stack = mxGetPr(prhs[4]);

  plhs[0] = mxCreateDoubleMatrix_700(wrapMul(M, N), B, 0);
  double* out = mxGetPr(plhs[0]);
  stackConvolve(image, M, N, filterBank, B, h, stack, out);
}

}  // namespace nlstack
