// stackgather: forward stack convolution with a bank of B kernels.
//   out = stackgather(image, filterBank, batchSize, filterSize, stackNeighbourhood)
#include "host/argument_checks.h"
#include "host/module_entries.h"
#include "stackconv/image_filter_arguments.h"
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
  ImageFilterArguments args;
  if (!readImageFilterArguments(prhs, kInputNames, &args)) return;
  const double* image = args.data[0];
  const int32_t M = args.M, N = args.N, B = args.B, C = args.C;
  const HalfSizes h = args.h;
  const double* filterBank = args.data[1];
  const double* stack = args.data[4];
  if (!requireStackAndBank(prhs[4], kInputNames[4], prhs[1], kInputNames[1], h.hr, h.hc, h.hn, B, int64_t{M} * N) ||
      !requireInt32Size(int64_t{B} * C, kInputNames[2], "B*C"))
    return;
  warnStackOutOfRange(stack, kInputNames[4], h.hn, int64_t{M} * N);

  // Channel c of an M x N x C image fills columns c*B .. c*B + B-1: the
  // output reshapes to M*N x B x C.
  const int64_t MN = int64_t{M} * N;
  plhs[0] = mxCreateDoubleMatrix_700(wrapMul(M, N), wrapMul(B, C), 0);
  double* out = mxGetPr(plhs[0]);
  for (int32_t channel = 0; channel < C; ++channel)
    stackConvolve(image + channel * MN, M, N, filterBank, B, h, stack, out + channel * MN * B);
}

}  // namespace nlstack
