// stackfiltergrad: the gradient of stackgather with respect to its filter bank.
//   G = stackfiltergrad(image, imagesInVectors, batchSize, filterSize, stackNeighbourhood)
// G is Kl x B; G(w, b) is d/dW(w, b) of sum(Y(:, b) .* stackgather(image, W, ...)(:, b)).
#include <algorithm>

#include "host/argument_checks.h"
#include "host/module_entries.h"
#include "stackconv/image_filter_arguments.h"
#include "stackconv/stack_filter_grad.h"

namespace nlstack {
namespace {
// The input-count message's words, with the README's for the same argument.
constexpr const char* kInputNames[] = {"image", "images in vectors", "batch size (B)", "filter size",
                                       "image local neighborhood (the stack)"};
}  // namespace

void stackfiltergradEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 5) {
    mexErrMsgTxt("The input arguments should be 5: image, images in vectors, batch size, filter size, image local neighborhood");
    return;
  }
  if (nlhs != 1) {
    mexErrMsgTxt("The output arguments should be 1: matrix of filter gradients");
    return;
  }
  // Classes and lengths first, values once every input is read, and nothing
  // is created before all of them pass.
  ImageFilterArguments args;
  if (!readImageFilterArguments(prhs, kInputNames, &args)) return;
  const double* image = args.data[0];
  const int32_t M = args.M, N = args.N, B = args.B, C = args.C;
  const HalfSizes h = args.h;
  const double* images = args.data[1];
  const double* stack = args.data[4];
  // The rows of G: one per weight, none when the stack has no taps.
  const bool hasTaps = h.hr >= 0 && h.hc >= 0 && h.hn >= 0;
  const int64_t Kl = hasTaps ? checkedProduct(checkedProduct(2 * int64_t{h.hr} + 1, 2 * int64_t{h.hc} + 1),
                                              2 * int64_t{h.hn} + 1)
                             : 0;
  const int64_t MN = int64_t{M} * N;
  // The stack as stackgather checks it; the images where stackgather checks
  // its bank, since they are read only where a weight meets a pixel.
  if (!requireInt32Size(Kl < 0 ? INT64_MAX : Kl, "filter size", "Kl = Er*Ec*L") ||
      !requireStackAndBank(prhs[4], kInputNames[4], prhs[1], kInputNames[1], h.hr, h.hc, h.hn, 0, MN) ||
      (MN > 0 && B > 0 && Kl > 0 &&
       (!requireElements(prhs[1], checkedProduct(checkedProduct(MN, B), C), kInputNames[1],
                         C == 1 ? "M*N*B" : "M*N*B*C") ||
        !requirePixelRows(prhs[1], MN, kInputNames[1], kImagesRowsHint))))
    return;
  warnStackOutOfRange(stack, kInputNames[4], h.hn, MN);

  plhs[0] = mxCreateDoubleMatrix_700(static_cast<int32_t>(Kl), B, 0);
  double* out = mxGetPr(plhs[0]);
  if (C == 1) {
    stackFilterGrad(image, M, N, images, B, h, stack, out);
    return;
  }
  // An M x N x C image pairs with C blocks of B images (as the colour
  // stackgather's output), and the gradient of the shared bank is the sum
  // of the channels' gradients, channel 0 first. (No channel: zeros.)
  double* channelGrad = C > 1 ? mxGetPr(mxCreateDoubleMatrix_700(static_cast<int32_t>(Kl), B, 0)) : nullptr;
  const int64_t entries = Kl * B;
  for (int32_t channel = 0; channel < C; ++channel) {
    double* target = channel == 0 ? out : channelGrad;
    // The stage adds onto zeros.
    if (channel > 1) std::fill(channelGrad, channelGrad + entries, 0.0);
    stackFilterGrad(image + channel * MN, M, N, images + channel * MN * B, B, h, stack, target);
    if (channel > 0)
      for (int64_t i = 0; i < entries; ++i) out[i] = out[i] + channelGrad[i];
  }
}

}  // namespace nlstack
