/*
 * Decides whether a call needs the path for volumes, masks, sigma maps, Rician noise or per-axis
 * radii, and runs such a call from its arguments to its output array. The decision is a quiet scan
 * of the pairs; the entry then reads them again in full and raises an error for what it refuses.
 * It resolves shape, radii, sigma and mask into one parameter struct, bounds the scratch, and only
 * then converts the image and creates the output. Sigma map and mask stay pointers into the
 * caller's arrays throughout.
 */
#include "nlmeans/nlmeans_volume.h"

#include "host/argument_checks.h"
#include "host/image_class.h"
#include "host/name_value_options.h"
#include "nlmeans/nlmeans_call.h"
#include "nlmeans/nlmeans_volume_denoise.h"

namespace nlstack {
namespace {

constexpr int kAxes = nlmeanskernels::kAxes;

// The array's dimensions with trailing ones dropped, as a list of kAxes + 1.
int dimensionsOf(const mxArray* array, int32_t out[kAxes + 1]) {
  const int count = static_cast<int>(mxGetNumberOfDimensions(array) & 0xFFFFFFFFu);
  const int* dims = mxGetDimensions_700(array);
  // Dimensions the array lacks read as 1. Those past the fourth are not stored but still count in
  // the return value, so a caller has to look at it to notice them.
  for (int a = 0; a <= kAxes; ++a) out[a] = a < count ? dims[a] : 1;
  int used = count;
  while (used > 2 && dims[used - 1] == 1) --used;
  // A 5 x 4 x 1 x 1 array gives 2; the count never drops below 2 by this trimming.
  return used;
}

// Whether `array` holds one value per voxel: its dimensions those of the
// image's first `axes` dimensions.
bool shapedLikeVoxels(const mxArray* array, const mxArray* image, int axes) {
  int32_t mine[kAxes + 1], theirs[kAxes + 1];
  const int count = dimensionsOf(array, mine);
  dimensionsOf(image, theirs);
  // The image's channels play no part: for a 64 x 48 x 3 image with axes = 2, a 64 x 48 array
  // passes and a 64 x 48 x 3 one is refused.
  if (count > axes) return false;
  for (int a = 0; a < axes; ++a)
    if (mine[a] != theirs[a]) return false;
  return true;
}

bool readShape(const mxArray* image, bool volume, int32_t* M, int32_t* N, int32_t* S, int32_t* C) {
  if (!volume) {
    *S = 1;
    return requireImageChannels(image, "image", kMaxChannels, M, N, C);
  }
  int32_t dims[kAxes + 1];
  const int count = dimensionsOf(image, dims);
  // Trailing ones are already dropped, so an M x N x S x C x 1 array still passes.
  if (count > 4) {
    mexErrMsgIdAndTxt(kNotTwoDimensionalId,
                      "image has %d dimensions; pass an M x N x S volume or an M x N x S x C one", count);
    return false;
  }
  *M = dims[0];
  *N = dims[1];
  *S = dims[2];
  *C = dims[3];
  if (*C > kMaxChannels) {
    mexErrMsgIdAndTxt(kChannelCountId, "image has %d channels; a volume takes 1 to 16", static_cast<int>(*C));
    return false;
  }
  return true;
}

// Radii as given (one for every axis, or one per axis) or the defaults; an
// image's slices take radius 0.
bool resolveRadii(const char* name, const int32_t given[kAxes], int count, bool volume, int32_t fallback,
                  int32_t flatFallback, int32_t out[kAxes]) {
  // Two values leave a volume's third axis open, so they are refused rather than filled in.
  if (count == 2 && volume) {
    mexErrMsgIdAndTxt(kBadOptionValueId, "option '%s' takes 1 or 3 values for a volume (it has 2)", name);
    return false;
  }
  if (count == 3 && !volume) {
    mexErrMsgIdAndTxt(kBadOptionValueId, "option '%s' takes 1 or 2 values for an image (it has 3)", name);
    return false;
  }
  for (int a = 0; a < kAxes; ++a) {
    // With radius 0 across slices, an image is handled as a volume of one slice: radii [2 3]
    // become 2, 3, 0, and a single 2 becomes 2, 2, 0.
    if (!volume && a == 2)
      out[a] = 0;
    else if (count == 0)
      out[a] = volume ? fallback : flatFallback;
    else
      out[a] = count == 1 ? given[0] : given[a];
  }
  return true;
}

}  // namespace

// Raises no error itself: a name that is not text or does not fit the buffer ends the scan with
// false, whatever earlier pairs said.
bool nlmeansTakesVolumePath(int nrhs, const mxArray* const prhs[]) {
  if (nrhs < 1) return false;
  const bool sigmaGiven = nrhs >= 2 && !mxIsChar(prhs[1]);
  const mxArray* sigma = sigmaGiven ? prhs[1] : nullptr;
  bool volume = false, rician = false, mask = false, perAxis[2] = {false, false};
  // Without a sigma the pairs start one argument earlier. A last name without a value is not
  // looked at.
  for (int i = sigmaGiven ? 2 : 1; i + 1 < nrhs; i += 2) {
    char name[16], text[16];
    if (!mxIsChar(prhs[i]) || mxGetString_700(prhs[i], name, sizeof name) != 0) return false;
    const mxArray* value = prhs[i + 1];
    // A later 'Volume', 'Noise' or radius pair overrides an earlier one, as in the full reading;
    // 'Mask' counts by its mere presence.
    if (sameWord(name, "Volume"))
      volume = mxIsLogicalScalar(value) ? mxIsLogicalScalarTrue(value)
                                        : mxIsDouble(value) && !mxIsComplex(value) && !mxIsSparse(value) &&
                                              mxGetNumberOfElements(value) == 1 && mxGetPr(value)[0] != 0.0;
    else if (sameWord(name, "Noise"))
      rician = mxIsChar(value) && mxGetString_700(value, text, sizeof text) == 0 && sameWord(text, "rician");
    else if (sameWord(name, "Mask"))
      mask = true;
    else if (sameWord(name, "PatchRadius") || sameWord(name, "SearchRadius"))
      perAxis[sameWord(name, "SearchRadius")] = mxGetNumberOfElements(value) > 1;
  }
  // A sigma of several values is a map only when it has the image's rows and columns. A 1 x 3
  // vector for a 64 x 48 x 3 image is not one, so by itself it does not lead to this path.
  const bool map = sigma != nullptr && mxIsDouble(sigma) && mxGetNumberOfElements(sigma) > 1 &&
                   shapedLikeVoxels(sigma, prhs[0], 2);
  return volume || rician || mask || perAxis[0] || perAxis[1] || map;
}

void nlmeansVolumeEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* const prhs[]) {
  if (nlhs > 1) {
    mexErrMsgTxt("The output arguments should be 1 for a volume, a mask, a sigma map, Rician noise or per-axis "
                 "radii: the denoised image (their settings are fixed)");
    return;
  }
  if (nrhs < 2 || mxIsChar(prhs[1])) {
    mexErrMsgIdAndTxt(kTooFewElementsId, "noise sigma must be given for a volume, a mask, Rician noise or per-axis "
                                         "radii (it is estimated for images alone)");
    return;
  }
  constexpr const char* kInputNames[] = {"image", "noise sigma"};
  ImageClass imageClass;
  // The sigma must be known to hold real doubles and at least one element before its first value
  // is read below.
  if (!readImageClass(prhs[0], kInputNames[0], &imageClass) || !requireRealDoubles(prhs + 1, kInputNames + 1, 1) ||
      !requireInt32PixelCount(prhs[0], "image") || !requireElements(prhs[1], 1, kInputNames[1]))
    return;
  // For a sigma map this is merely the map's first value, which p carries until the map is
  // recognised further down.
  NlmeansParameters p{kDefaultPatchRadius, kDefaultSearchRadius, mxGetPr(prhs[1])[0], 0.0, 0};
  NlmeansGiven given;
  NlmeansAxisOptions axes{};
  if (!readNlmeansOptions(prhs, 2, nrhs, &p, &given, &axes)) return;
  const mxArray* image = prhs[0];
  const mxArray* sigma = prhs[1];
  int32_t M, N, S, C;
  // Comes after the options, since 'Volume' decides how the dimensions are read, and before the
  // radii, whose defaults for an image depend on C.
  if (!readShape(image, axes.volume, &M, &N, &S, &C)) return;
  const int voxelAxes = axes.volume ? kAxes : 2;
  const char* voxels = axes.volume ? "the volume's voxels, M x N x S" : "the image's pixels, M x N";
  if (p.K > 0) {
    mexErrMsgIdAndTxt(kBadOptionValueId,
                      "option 'Selection' 'nearest' takes an image alone: no 'Volume', 'Mask', 'Noise' 'rician', "
                      "sigma map or per-axis radii");
    return;
  }
  // Zeroed, so sigmaMap and mask are null unless set below.
  NlmeansVolumeParameters v{};
  if (!resolveRadii("PatchRadius", axes.patchRadius, axes.patchCount, axes.volume, kDefaultVolumePatchRadius,
                    C >= 3 ? kDefaultColourPatchRadius : kDefaultPatchRadius, v.patchRadius) ||
      !resolveRadii("SearchRadius", axes.searchRadius, axes.searchCount, axes.volume, kDefaultVolumeSearchRadius,
                    kDefaultSearchRadius, v.searchRadius))
    return;
  const int64_t count = int64_t{M} * N * S;
  if (mxGetNumberOfElements(sigma) > 1) {
    if (!shapedLikeVoxels(sigma, image, voxelAxes)) {
      mexErrMsgIdAndTxt(kWrongRowCountId, "noise sigma must be one value or one per voxel, shaped like %s", voxels);
      return;
    }
    const double* map = mxGetPr(sigma);
    // The shape check above makes the map's element count equal to count, which bounds this loop.
    for (int64_t i = 0; i < count; ++i)
      if (!requirePositiveFinite(map[i], "noise sigma")) return;
    v.sigmaMap = map;
  } else if (!requirePositiveFinite(p.sigma, "noise sigma")) {
    return;
  }
  v.sigma = p.sigma;
  // The default h was derived from p.sigma, here only the map's first value, so it must not stand
  // for the whole map; 0 is passed on in its place. An h the caller gave is kept.
  v.h = v.sigmaMap != nullptr && !given.h ? 0.0 : p.h;
  v.rician = axes.rician;
  if (axes.mask != nullptr) {
    if (!mxIsLogical(axes.mask) || !shapedLikeVoxels(axes.mask, image, voxelAxes) ||
        int64_t(mxGetNumberOfElements(axes.mask)) != count) {
      mexErrMsgIdAndTxt(kBadOptionValueId, "option 'Mask' must be a logical array shaped like %s", voxels);
      return;
    }
    v.mask = reinterpret_cast<const unsigned char*>(mxGetLogicals(axes.mask));
  }
  // One thread's scratch (a tile's block of the volume, its flags and sums),
  // bounded so that a call on many threads still fits a machine.
  for (int a = 0; a < kAxes; ++a)
    if (v.patchRadius[a] > (1 << 16)) {
      mexErrMsgIdAndTxt(kSizeOverflowId, "PatchRadius: a radius of the 3-D path is at most 65536 (it is %d)",
                        static_cast<int>(v.patchRadius[a]));
      return;
    }
  // Computed after the patch radii are bounded, because they enter the size. The limit of 2^27
  // doubles is 1 GiB for one thread.
  const int64_t scratch = nlmeansVolumeScratchDoubles(M, N, S, C, v);
  if (scratch > (int64_t{1} << 27)) {
    mexErrMsgIdAndTxt(kSizeOverflowId,
                      "PatchRadius and SearchRadius: a tile's scratch on the 3-D path exceeds 2^27 values (it is "
                      "%lld)",
                      static_cast<long long>(scratch));
    return;
  }

  if (v.sigmaMap != nullptr)
    warnSigmaBelowOneUnit(imageClass, v.sigmaMap, static_cast<std::size_t>(count));
  else
    warnSigmaBelowOneUnit(imageClass, &v.sigma, 1);
  // Every check that can refuse the call by its settings lies above, so no converted image or
  // output array is made for a refused one.
  const double* values = imageAsDouble(image, imageClass);
  int32_t dims[kAxes + 1];
  const int dimensionCount = dimensionsOf(image, dims);
  plhs[0] = mxCreateNumericArray_700(dimensionCount, dims, 6, 0);
  // An empty image skips the denoising and returns an empty array of its own dimensions.
  if (count * C != 0) nlmeansVolumeDenoise(values, M, N, S, C, v, mxGetPr(plhs[0]));
  plhs[0] = imageInClass(plhs[0], imageClass);
}

}  // namespace nlstack
