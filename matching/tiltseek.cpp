// tiltseek: orientation-steered patch matching.
//   [table, patches, distances] = tiltseek(image, filterSize, orientation, searchRadius)
#include "host/argument_checks.h"
#include "host/int_conversion.h"
#include "host/module_entries.h"
#include "matching/sample_steered_patches.h"
#include "matching/search_neighbours.h"

namespace nlstack {
namespace {
constexpr const char* kInputNames[] = {"image", "filter size", "image of local orientation",
                                       "nonlocal search window half size"};
}  // namespace

void tiltseekEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 4) {
    mexErrMsgTxt("The input arguments should be 4: image, filter size, image of local orientation, nonlocal search window half size");
    return;
  }
  if (nlhs != 2 && nlhs != 3) {
    mexErrMsgTxt("The output arguments should be 2 or 3: nonlocal neighbour table, patch matrix, neighbour distances");
    return;
  }
  // Classes and lengths first, values once every input is read, and nothing
  // is created before all of them pass.
  if (!requireRealDoubles(prhs, kInputNames, 4) || !requireTwoDimensional(prhs[0], "image", kChannelsHint) ||
      !requireTwoDimensional(prhs[2], kInputNames[2], kOrientationHint) || !requireInt32PixelCount(prhs[0], "image") ||
      !requireElements(prhs[1], 3, "filter size") || !requireElements(prhs[3], 1, kInputNames[3]))
    return;
  const double* image = mxGetPr(prhs[0]);
  const int32_t M = low32(mxGetM(prhs[0]));
  const int32_t N = low32(mxGetN(prhs[0]));
  const double* filterSize = mxGetPr(prhs[1]);
  const double* orientation = mxGetPr(prhs[2]);
  const double* searchRadius = mxGetPr(prhs[3]);
  int32_t pr, pc, pk, ws;
  if (!requireInt32Parameter(filterSize[0], "filter size", &pr) ||
      !requireInt32Parameter(filterSize[1], "filter size", &pc) ||
      !requireInt32Parameter(filterSize[2], "filter size", &pk) ||
      !requireInt32Parameter(searchRadius[0], kInputNames[3], &ws) || !requirePatchGeometry(pr, pc, pk, "filter size") ||
      !requireElements(prhs[2], int64_t{M} * N, kInputNames[2], "M*N") || !requireSteerableImage(M, N, "image"))
    return;

  const int32_t K = extentOf(pk);
  const int32_t P = wrapMul(extentOf(pc), extentOf(pr));
  const int32_t MN = wrapMul(M, N);
  plhs[0] = mxCreateDoubleMatrix_700(K, MN, 0);
  plhs[1] = mxCreateDoubleMatrix_700(P, MN, 0);
  if (nlhs == 3) plhs[2] = mxCreateDoubleMatrix_700(K, MN, 0);
  double* table = mxGetPr(plhs[0]);
  double* patches = mxGetPr(plhs[1]);
  double* distances = nlhs == 3 ? mxGetPr(plhs[2]) : nullptr;

  sampleSteeredPatches(image, M, N, orientation, pr, pc, patches);
  // The search's 1 x K distance row, created here so that the stages never
  // call the host.
  double* distanceRow = mxGetPr(mxCreateDoubleMatrix_700(1, K, 0));
  // Every negative radius scans nothing; -1 stands for all of them so that
  // no stage ever negates INT32_MIN.
  scanNeighbours(patches, P, M, N, ws < 0 ? -1 : ws, K, table, distanceRow, distances);
}

}  // namespace nlstack
