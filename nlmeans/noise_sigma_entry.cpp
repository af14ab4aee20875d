// noise_sigma: the noise level of an image, one value per channel.
//   sigma = noise_sigma(image)
#include "host/argument_checks.h"
#include "host/image_class.h"
#include "host/module_entries.h"
#include "nlmeans/nlmeans_call.h"
#include "nlmeans/noise_sigma.h"

namespace nlstack {

void noise_sigmaEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 1) {
    mexErrMsgTxt("The input arguments should be 1: image");
    return;
  }
  if (nlhs > 1) {
    mexErrMsgTxt("The output arguments should be 1: the noise sigma of each channel");
    return;
  }
  const char* names[] = {"image"};
  int32_t M, N, C;
  ImageClass imageClass;
  if (!readImageClass(prhs[0], names[0], &imageClass) || !requireInt32PixelCount(prhs[0], "image") ||
      !requireImageChannels(prhs[0], "image", kMaxChannels, &M, &N, &C))
    return;
  // The sigmas are doubles in the image's own units, whatever its class.
  const double* image = imageAsDouble(prhs[0], imageClass);
  plhs[0] = mxCreateDoubleMatrix_700(1, C, 0);
  if (C > 0) estimateNoiseSigma(image, M, N, C, mxGetPr(plhs[0]));
}

}  // namespace nlstack
