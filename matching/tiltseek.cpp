// tiltseek: orientation-steered patch matching.
//   [table, patches, distances] = tiltseek(image, filterSize, orientation, searchRadius, 'Name', value, ...)
#include <algorithm>

#include "host/argument_checks.h"
#include "host/int_conversion.h"
#include "host/matching_options.h"
#include "host/module_entries.h"
#include "matching/nearest_search.h"
#include "matching/sample_steered_patches.h"
#include "matching/search_neighbours.h"

namespace nlstack {
namespace {
// Indexed like prhs, so an argument and its name share a position; reordering the inputs means
// reordering this list too.
constexpr const char* kInputNames[] = {"image", "filter size", "image of local orientation",
                                       "nonlocal search window half size"};
}  // namespace

void tiltseekEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // Options follow the four inputs, opening with a name: any other fifth
  // input is a wrong count, as it always was.
  const bool withOptions = nrhs > 4 && startsWithOption(prhs, 4, nrhs);
  if (nrhs < 4 || (nrhs > 4 && !withOptions)) {
    mexErrMsgTxt("The input arguments should be 4: image, filter size, image of local orientation, nonlocal search window half size");
    return;
  }
  if (nlhs < 1 || nlhs > 3) {
    mexErrMsgTxt("The output arguments should be 1, 2 or 3: nonlocal neighbour table, patch matrix, neighbour distances");
    return;
  }
  MatchingOptions options;
  if (withOptions && !readMatchingOptions(prhs, 4, nrhs, &options)) return;
  // Classes and lengths first, values once every input is read, and nothing
  // is created before all of them pass.
  // An M x N x C image is matched on patches spanning its channels, all
  // turned by the one orientation image.
  int32_t C = 1;
  if (!requireRealDoubles(prhs, kInputNames, 4) || !requireImageChannels(prhs[0], "image", &C) ||
      !requireTwoDimensional(prhs[2], kInputNames[2], kOrientationHint) || !requireInt32PixelCount(prhs[0], "image") ||
      !requireElements(prhs[1], 3, "filter size") || !requireElements(prhs[3], 1, kInputNames[3]))
    return;
  const double* image = mxGetPr(prhs[0]);
  const int32_t M = low32(mxGetM(prhs[0]));
  // mxGetN of an M x N x C array counts N*C columns.
  const int32_t N = low32(mxGetN(prhs[0])) / C;
  const double* filterSize = mxGetPr(prhs[1]);
  const double* orientation = mxGetPr(prhs[2]);
  const double* searchRadius = mxGetPr(prhs[3]);
  int32_t pr, pc, pk, ws;
  if (!requireInt32Parameter(filterSize[0], "filter size", &pr) ||
      !requireInt32Parameter(filterSize[1], "filter size", &pc) ||
      !requireInt32Parameter(filterSize[2], "filter size", &pk) ||
      !requireInt32Parameter(searchRadius[0], kInputNames[3], &ws) || !requirePatchGeometry(pr, pc, pk, "filter size") ||
      !requireInt32Size(int64_t{C} * extentOf(pc) * extentOf(pr), "filter size", "C*(2*pc+1)*(2*pr+1)") ||
      !requireElements(prhs[2], int64_t{M} * N, kInputNames[2], "M*N") || !requireSteerableImage(M, N, "image"))
    return;

  const int32_t K = extentOf(pk);
  // A colour patch is channel 0's samples, then channel 1's, and so on; the
  // distance sums its elements in that order.
  const int32_t channelP = wrapMul(extentOf(pc), extentOf(pr));
  const int32_t P = wrapMul(C, channelP);
  const int32_t MN = wrapMul(M, N);
  // The search reads the steered patches, so without a second output they
  // are scratch, left to the host to free.
  const bool returnPatches = nlhs >= 2 && options.patches;
  plhs[0] = mxCreateDoubleMatrix_700(K, MN, 0);
  if (nlhs >= 2) plhs[1] = returnPatches ? mxCreateDoubleMatrix_700(P, MN, 0) : mxCreateDoubleMatrix_700(0, 0, 0);
  if (nlhs == 3) plhs[2] = mxCreateDoubleMatrix_700(K, MN, 0);
  double* table = mxGetPr(plhs[0]);
  double* patches = returnPatches ? mxGetPr(plhs[1]) : mxGetPr(mxCreateDoubleMatrix_700(P, MN, 0));
  double* distances = nlhs == 3 ? mxGetPr(plhs[2]) : nullptr;
  // Every negative radius scans nothing; -1 stands for all of them so that
  // no stage ever negates INT32_MIN.
  const int32_t radius = ws < 0 ? -1 : ws;

  if (C == 1) {
    sampleSteeredPatches(image, M, N, orientation, pr, pc, patches);
  } else {
    // Each channel is sampled on its own, then laid into its rows.
    double* samples = mxGetPr(mxCreateDoubleMatrix_700(channelP, MN, 0));
    for (int32_t channel = 0; channel < C; ++channel) {
      sampleSteeredPatches(image + int64_t{channel} * MN, M, N, orientation, pr, pc, samples);
      for (int64_t pix = 0; pix < MN; ++pix)
        std::copy(samples + pix * channelP, samples + (pix + 1) * channelP, patches + pix * P + int64_t{channel} * channelP);
    }
  }
  if (options.selection == Selection::Nearest) {
    scanNearest(patches, P, M, N, radius, K, table, distances);
    return;
  }
  // The search's 1 x K distance row, created here so that the stages never
  // call the host.
  double* distanceRow = mxGetPr(mxCreateDoubleMatrix_700(1, K, 0));
  scanNeighbours(patches, P, M, N, radius, K, table, distanceRow, distances);
}

}  // namespace nlstack
