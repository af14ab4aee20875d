/*
 * Reads the noise argument into one sigma per channel, then carries a request through to pixels:
 * sigmas estimated or as given, zeros among them replaced, channels brought to one common sigma,
 * open settings chosen, image denoised, channels scaled back. The request arrives by value and is
 * rewritten as the stages go on, so the settings written at the end are those the call finished
 * with.
 */
#include "nlmeans/nlmeans_call.h"

#include <vector>

#include "host/argument_checks.h"
#include "host/int_conversion.h"
#include "nlmeans/noise_sigma.h"
#include "nlmeans/nlmeans_options.h"

namespace nlstack {

bool readNoiseSigma(const mxArray* array, int32_t C, double sigma[kMaxChannels]) {
  const std::size_t count = mxGetNumberOfElements(array);
  // Only a row or a column counts as one value per channel: with C = 4, a 1 x 4 passes and a 2 x 2
  // is refused.
  const bool vector = low32(mxGetNumberOfDimensions(array)) <= 2 && (mxGetM(array) == 1 || mxGetN(array) == 1);
  if (!(count == 1 || (vector && count == static_cast<std::size_t>(C)))) {
    mexErrMsgIdAndTxt(kSigmaShapeId,
                      "noise sigma must be a scalar or a 1 x %d vector, one sigma per channel (it is %llu x %llu)", C,
                      static_cast<unsigned long long>(mxGetM(array)), static_cast<unsigned long long>(mxGetN(array)));
    return false;
  }
  const double* values = mxGetPr(array);
  for (int32_t ch = 0; ch < C; ++ch) {
    sigma[ch] = values[count == 1 ? 0 : ch];
    if (!requirePositiveFinite(sigma[ch], "noise sigma")) return false;
  }
  return true;
}

void nlmeansCall(const double* image, int32_t M, int32_t N, int32_t C, NlmeansRequest request, double* out,
                 double* settings) {
  const int64_t values = int64_t{M} * N * C, plane = int64_t{M} * N;
  if (request.estimate) estimateNoiseSigma(image, M, N, C, request.sigma);
  // A channel without noise takes the least noise of the others; with no
  // noise anywhere there is nothing to remove.
  double least = 0.0;
  // Sigmas of 0, 0.2 and 0.1 give least = 0.1, which channel 0 then takes, so no factor below
  // divides by zero.
  for (int32_t ch = 0; ch < C; ++ch)
    if (request.sigma[ch] > 0.0 && (least == 0.0 || request.sigma[ch] < least)) least = request.sigma[ch];
  NlmeansParameters& p = request.p;
  if (least == 0.0) {
    for (int64_t i = 0; out != nullptr && i < values; ++i) out[i] = image[i];
    // No kernel runs on this path, so the radii stay as they came in and only an h not given is
    // reported as 0.
    p.sigma = 0.0;
    if (!request.given.h) p.h = 0.0;
  } else {
    for (int32_t ch = 0; ch < C; ++ch)
      if (request.sigma[ch] == 0.0) request.sigma[ch] = least;
    bool same = true;
    double sum = request.sigma[0];
    for (int32_t ch = 1; ch < C; ++ch) {
      same = same && request.sigma[ch] == request.sigma[0];
      sum = sum + request.sigma[ch];
    }
    // Channels of different noise are scaled to the mean sigma, denoised
    // together and scaled back; equal sigmas run on the image as it is.
    p.sigma = same ? request.sigma[0] : sum / C;
    std::vector<double> scaled;
    const double* input = image;
    if (!same) {
      scaled.resize(static_cast<std::size_t>(values));
      for (int32_t ch = 0; ch < C; ++ch) {
        // Sigmas 1 and 3 have mean 2: the factors 2 and 2/3 bring the noise of both channels to 2,
        // and dividing by them afterwards restores each channel's range.
        const double factor = p.sigma / request.sigma[ch];
        for (int64_t i = 0; i < plane; ++i) scaled[ch * plane + i] = image[ch * plane + i] * factor;
      }
      input = scaled.data();
    }
    if (!request.given.h) p.h = kDefaultHOverSigma * p.sigma;
    const nlmeanskernels::KernelSet& kernels =
        testNlmeansKernels != nullptr ? *testNlmeansKernels : nlmeansKernelsFor(activeSimdLevel());
    // Works on the scaled input, whose noise p.sigma describes; with K > 0 the radii stay as they
    // came in.
    if (p.K == 0) adaptNlmeansSettings(kernels, input, M, N, C, request.given, &p);
    if (out != nullptr) nlmeansDenoiseWith(kernels, input, M, N, C, p, out);
    if (out != nullptr && !same)
      for (int32_t ch = 0; ch < C; ++ch) {
        const double factor = p.sigma / request.sigma[ch];
        for (int64_t i = 0; i < plane; ++i) out[ch * plane + i] = out[ch * plane + i] / factor;
      }
  }
  if (settings != nullptr) {
    settings[0] = p.patchRadius;
    settings[1] = p.searchRadius;
    settings[2] = p.h;
    for (int32_t ch = 0; ch < C; ++ch) settings[3 + ch] = request.sigma[ch];
  }
}

}  // namespace nlstack
