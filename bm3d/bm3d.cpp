// bm3d: block matching and collaborative 3-D filtering of a grey or colour image.
//   denoised = bm3d(image, sigma, 'Name', value, ...)
#include "bm3d/bm3d_denoise.h"
#include "bm3d/bm3d_options.h"
#include "host/argument_checks.h"
#include "host/image_class.h"
#include "host/module_entries.h"
#include "host/name_value_options.h"

namespace nlstack {
namespace {
constexpr const char* kInputNames[] = {"image", "noise sigma"};
constexpr int32_t kMaxChannels = 16;
constexpr int64_t kMaxThreadMegabytes = 256;
}  // namespace

void bm3dEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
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
  ImageClass imageClass;
  if (!readImageClass(prhs[0], kInputNames[0], &imageClass) || !requireRealDoubles(prhs + 1, kInputNames + 1, 1) ||
      !requireInt32PixelCount(prhs[0], "image") ||
      !requireImageChannels(prhs[0], "image", kMaxChannels, &M, &N, &C) || !requireElements(prhs[1], 1, kInputNames[1]))
    return;
  const double sigma = mxGetPr(prhs[1])[0];
  if (!requirePositiveFinite(sigma, kInputNames[1])) return;
  Bm3dParameters p;
  double dataRange = classDataRange(imageClass);
  if (!readBm3dDataRange(prhs, 2, nrhs, &dataRange)) return;
  defaultBm3dParameters(sigma, C, dataRange, &p);
  Bm3dFrame frame{0, 0, M, N};
  if (!readBm3dOptions(prhs, 2, nrhs, M, N, C, &p, &frame)) return;
  // A part of a larger image is not extended by mirroring: its frame's grid
  // needs at least one whole block.
  const int32_t widest = p.wienerStage && p.wiener.block > p.hard.block ? p.wiener.block : p.hard.block;
  if ((frame.rows != M || frame.columns != N) && (M < widest || N < widest)) {
    mexErrMsgIdAndTxt(kBadOptionValueId, "option 'Frame': a part of a larger image must hold a whole block (%d x %d)",
                      widest, widest);
    return;
  }
  // The planes the stages hold: about 3C + 3 images and the padded matching
  // plane, whose element count must stay within 32-bit offsets per plane.
  const int32_t ws = p.hard.searchRadius > p.wiener.searchRadius ? p.hard.searchRadius : p.wiener.searchRadius;
  const int64_t rows = int64_t{M < 64 ? 64 : M}, columns = int64_t{N < 64 ? 64 : N};
  const int64_t padded = checkedProduct(rows + 2 * int64_t{ws} + 48, columns + 2 * int64_t{ws});
  if (!requireInt32Size(padded, "SearchRadius", "the padded image's element count")) return;
  // A rectangle of references is as wide as a group reaches: wide windows
  // with small steps would need more than a thread should hold.
  const Bm3dStage* stages[] = {&p.hard, &p.wiener};
  for (const Bm3dStage* s : stages) {
    const int64_t megabytes = bm3dThreadScratchBytes(*s) >> 20;
    if (megabytes > kMaxThreadMegabytes) {
      mexErrMsgIdAndTxt(kSizeOverflowId,
                        "SearchRadius, Step, BlockSize and GroupSize: a thread would hold %lld MB for its references "
                        "(at most %lld); take a larger step or a smaller window",
                        static_cast<long long>(megabytes), static_cast<long long>(kMaxThreadMegabytes));
      return;
    }
  }
  warnSigmaBelowOneUnit(imageClass, &sigma, 1);
  const double* image = imageAsDouble(prhs[0], imageClass);
  if (C == 1 && mxGetNumberOfDimensions(prhs[0]) <= 2) {
    plhs[0] = mxCreateDoubleMatrix_700(M, N, 0);
  } else {
    const int dimensions[3] = {M, N, C};
    plhs[0] = mxCreateNumericArray_700(3, dimensions, 6, 0);
  }
  if (int64_t{M} * N * C != 0) bm3dDenoise(image, M, N, C, p, frame, mxGetPr(plhs[0]));
  plhs[0] = imageInClass(plhs[0], imageClass);
}

}  // namespace nlstack
