// nlmeans: nonlocal-means denoising of a grey or colour image or volume.
//   denoised = nlmeans(image, sigma, 'Name', value, ...)
#include "host/argument_checks.h"
#include "host/module_entries.h"
#include "nlmeans/nlmeans_denoise.h"
#include "nlmeans/nlmeans_options.h"
#include "nlmeans/nlmeans_volume.h"

namespace nlstack {
namespace {
constexpr const char* kInputNames[] = {"image", "noise sigma"};
constexpr int32_t kMaxChannels = 16;
}  // namespace

void nlmeansEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs < 2) {
    mexErrMsgTxt("The input arguments should be at least 2: image, noise sigma, then name-value options");
    return;
  }
  if (nlhs > 1) {
    mexErrMsgTxt("The output arguments should be 1: the denoised image");
    return;
  }
  // Classes and lengths first, values once every input is read, and nothing
  // is created before all of them pass.
  int32_t M, N, C;
  if (!requireRealDoubles(prhs, kInputNames, 2) || !requireInt32PixelCount(prhs[0], "image") ||
      !requireElements(prhs[1], 1, kInputNames[1]))
    return;
  NlmeansParameters p{kDefaultPatchRadius, kDefaultSearchRadius, mxGetPr(prhs[1])[0], 0.0, 0};
  NlmeansAxisOptions axes{};
  if (!readNlmeansOptions(prhs, 2, nrhs, &p, &axes)) return;
  // Volumes, per-axis radii, masks, sigma maps and Rician noise (nlmeans_volume.cpp).
  if (nlmeansTakesVolumePath(prhs[0], prhs[1], axes)) {
    nlmeansVolumeEntry(plhs, prhs, p, axes);
    return;
  }
  if (!requireImageChannels(prhs[0], "image", kMaxChannels, &M, &N, &C)) return;
  if (axes.patchCount == 0) p.patchRadius = C >= 3 ? kDefaultColourPatchRadius : kDefaultPatchRadius;
  if (!requirePositiveFinite(p.sigma, kInputNames[1])) return;
  // Shifts of a whole image size or more only meet candidates outside it,
  // which weigh nothing: leaving them out changes no sum.
  const int32_t widest = (M > N ? M : N) - 1;
  if (widest >= 0 && p.searchRadius > widest) p.searchRadius = widest;
  // The padded image the kernels read: (M + 2 margin + 64) x (N + 2 margin) x C.
  const int64_t margin = int64_t{p.searchRadius} + p.patchRadius;
  // checkedProduct gives -1 past 64 bits: a size too large all the same.
  const int64_t padded = checkedProduct(checkedProduct(M + 2 * margin + 64, N + 2 * margin), C);
  if (!requireInt32Size(padded < 0 ? INT64_MAX : padded, "PatchRadius and SearchRadius",
                        "the padded image's element count"))
    return;
  // The nearest selection holds every distance of a tile: at most 2^27 doubles a thread.
  const int64_t shifts = (2 * int64_t{p.searchRadius} + 1) * (2 * int64_t{p.searchRadius} + 1);
  if (p.K > 0 && shifts * nlmeanskernels::kTileRows * nlmeanskernels::kTileColumns > (int64_t{1} << 27)) {
    mexErrMsgIdAndTxt(kSizeOverflowId,
                      "SearchRadius: the nearest selection takes a window of at most 255 x 255 candidates (it is "
                      "%lld x %lld)",
                      static_cast<long long>(2 * int64_t{p.searchRadius} + 1),
                      static_cast<long long>(2 * int64_t{p.searchRadius} + 1));
    return;
  }

  if (C == 1 && mxGetNumberOfDimensions(prhs[0]) <= 2) {
    plhs[0] = mxCreateDoubleMatrix_700(M, N, 0);
  } else {
    const int dimensions[3] = {M, N, C};
    plhs[0] = mxCreateNumericArray_700(3, dimensions, 6, 0);
  }
  if (int64_t{M} * N * C == 0) return;
  nlmeansDenoise(mxGetPr(prhs[0]), M, N, C, p, mxGetPr(plhs[0]));
}

}  // namespace nlstack
