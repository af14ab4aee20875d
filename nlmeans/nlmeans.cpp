// nlmeans: nonlocal-means denoising of a grey or colour image or volume.
//   [denoised, settings] = nlmeans(image, sigma, 'Name', value, ...)
//   [denoised, settings] = nlmeans(image, 'Name', value, ...)   (sigma estimated)
#include "host/argument_checks.h"
#include "host/image_class.h"
#include "host/module_entries.h"
#include "host/name_value_options.h"
#include "nlmeans/nlmeans_call.h"
#include "nlmeans/nlmeans_options.h"
#include "nlmeans/nlmeans_volume.h"

namespace nlstack {
namespace {
constexpr const char* kInputNames[] = {"image", "noise sigma"};

// The checks of both entries, in order; fills M, N, C and the request.
bool readNlmeansCall(int nrhs, const mxArray* prhs[], int32_t* M, int32_t* N, int32_t* C, NlmeansRequest* request,
                     ImageClass* imageClass) {
  if (nrhs < 1) {
    mexErrMsgTxt("The input arguments should be at least 1: image, noise sigma (estimated when left out), then "
                 "name-value options");
    return false;
  }
  // Classes and lengths first, values once every input is read, and nothing
  // is created before all of them pass.
  const bool sigmaGiven = nrhs >= 2 && !mxIsChar(prhs[1]);
  if (!readImageClass(prhs[0], kInputNames[0], imageClass) ||
      !requireRealDoubles(prhs + 1, kInputNames + 1, sigmaGiven ? 1 : 0) || !requireInt32PixelCount(prhs[0], "image") ||
      !requireImageChannels(prhs[0], "image", kMaxChannels, M, N, C))
    return false;
  *request = NlmeansRequest{};
  request->estimate = !sigmaGiven;
  if (sigmaGiven && !readNoiseSigma(prhs[1], *C, request->sigma)) return false;
  NlmeansParameters& p = request->p;
  p = {*C >= 3 ? kDefaultColourPatchRadius : kDefaultPatchRadius, kDefaultSearchRadius, 1.0, 0.0, 0};
  NlmeansAxisOptions axes{};  // none reaches past one radius here (nlmeansTakesVolumePath)
  if (!readNlmeansOptions(prhs, sigmaGiven ? 2 : 1, nrhs, &p, &request->given, &axes)) return false;
  // Shifts of a whole image size or more only meet candidates outside it,
  // which weigh nothing: leaving them out changes no sum.
  const int32_t widest = (*M > *N ? *M : *N) - 1;
  if (widest >= 0 && p.searchRadius > widest) p.searchRadius = widest;
  // The padded image the kernels read, for the widest setting the call may
  // choose: (M + 2 margin + 64) x (N + 2 margin) x C.
  const bool adapts = p.K == 0;
  const int32_t prMost = adapts && !request->given.patchRadius ? kCandidatePatchRadii[2] : p.patchRadius;
  const int32_t wsMost = adapts && !request->given.searchRadius ? kCandidateSearchRadii[1] : p.searchRadius;
  const int64_t margin = int64_t{wsMost} + prMost;
  // checkedProduct gives -1 past 64 bits: a size too large all the same.
  const int64_t padded = checkedProduct(checkedProduct(*M + 2 * margin + 64, *N + 2 * margin), *C);
  if (!requireInt32Size(padded < 0 ? INT64_MAX : padded, "PatchRadius and SearchRadius",
                        "the padded image's element count"))
    return false;
  // The nearest selection holds every distance of a tile: at most 2^27 doubles a thread.
  const int64_t shifts = (2 * int64_t{p.searchRadius} + 1) * (2 * int64_t{p.searchRadius} + 1);
  if (p.K > 0 && shifts * nlmeanskernels::kTileRows * nlmeanskernels::kTileColumns > (int64_t{1} << 27)) {
    mexErrMsgIdAndTxt(kSizeOverflowId,
                      "SearchRadius: the nearest selection takes a window of at most 255 x 255 candidates (it is "
                      "%lld x %lld)",
                      static_cast<long long>(2 * int64_t{p.searchRadius} + 1),
                      static_cast<long long>(2 * int64_t{p.searchRadius} + 1));
    return false;
  }
  if (sigmaGiven) warnSigmaBelowOneUnit(*imageClass, request->sigma, static_cast<std::size_t>(*C));
  return true;
}

}  // namespace

void nlmeansEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs >= 1 && nlhs > 2) {
    mexErrMsgTxt("The output arguments should be at most 2: the denoised image and the settings used");
    return;
  }
  // Volumes, per-axis radii, masks, sigma maps and Rician noise (nlmeans_volume.cpp).
  if (nlmeansTakesVolumePath(nrhs, prhs)) {
    nlmeansVolumeEntry(nlhs, plhs, nrhs, prhs);
    return;
  }
  int32_t M, N, C;
  NlmeansRequest request;
  ImageClass imageClass;
  if (!readNlmeansCall(nrhs, prhs, &M, &N, &C, &request, &imageClass)) return;
  const double* image = imageAsDouble(prhs[0], imageClass);
  if (C == 1 && mxGetNumberOfDimensions(prhs[0]) <= 2) {
    plhs[0] = mxCreateDoubleMatrix_700(M, N, 0);
  } else {
    const int dimensions[3] = {M, N, C};
    plhs[0] = mxCreateNumericArray_700(3, dimensions, 6, 0);
  }
  if (nlhs == 2) plhs[1] = mxCreateDoubleMatrix_700(1, 3 + C, 0);
  if (int64_t{M} * N * C != 0)
    nlmeansCall(image, M, N, C, request, mxGetPr(plhs[0]), nlhs == 2 ? mxGetPr(plhs[1]) : nullptr);
  plhs[0] = imageInClass(plhs[0], imageClass);
}

void nlmeansSettingsEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  (void)nlhs;
  if (nlmeansTakesVolumePath(nrhs, prhs)) {
    mexErrMsgIdAndTxt(kBadOptionValueId, "volumes, masks, sigma maps, Rician noise and per-axis radii take fixed "
                                         "settings: nothing is chosen");
    return;
  }
  int32_t M, N, C;
  NlmeansRequest request;
  ImageClass imageClass;
  if (!readNlmeansCall(nrhs, prhs, &M, &N, &C, &request, &imageClass)) return;
  const double* image = imageAsDouble(prhs[0], imageClass);
  plhs[0] = mxCreateDoubleMatrix_700(1, 3 + C, 0);
  if (int64_t{M} * N * C == 0) return;
  nlmeansCall(image, M, N, C, request, nullptr, mxGetPr(plhs[0]));
}

}  // namespace nlstack
