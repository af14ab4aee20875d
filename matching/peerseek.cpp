// peerseek: axis-aligned patch matching.
//   [table, patches, distances] = peerseek(image, filterSize, searchRadius, 'Name', value, ...)
#include "host/argument_checks.h"
#include "host/int_conversion.h"
#include "host/matching_options.h"
#include "host/module_entries.h"
#include "matching/extract_patches.h"
#include "matching/nearest_search.h"
#include "matching/search_neighbours.h"

namespace nlstack {
namespace {
constexpr const char* kInputNames[] = {"image", "filter size", "nonlocal search window half size"};
}  // namespace

void peerseekEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // Options follow the three inputs, opening with a name: any other fourth
  // input is a wrong count, as it always was.
  const bool withOptions = nrhs > 3 && startsWithOption(prhs, 3, nrhs);
  if (nrhs < 3 || (nrhs > 3 && !withOptions)) {
    mexErrMsgTxt("The number of input arguments should be 3: image, filter size, nonlocal search window half size");
    return;
  }
  if (nlhs < 1 || nlhs > 3) {
    mexErrMsgTxt("The output arguments should be 1, 2 or 3: nonlocal neighbour table, patch matrix, neighbour distances");
    return;
  }
  MatchingOptions options;
  if (withOptions && !readMatchingOptions(prhs, 3, nrhs, &options)) return;
  // Classes and lengths first, values once every input is read, and nothing
  // is created before all of them pass.
  // An M x N x C image is matched on patches spanning its channels.
  int32_t C = 1;
  if (!requireRealDoubles(prhs, kInputNames, 3) || !requireImageChannels(prhs[0], "image", &C) ||
      !requireInt32PixelCount(prhs[0], "image") ||
      !requireElements(prhs[1], 3, "filter size") || !requireElements(prhs[2], 1, kInputNames[2]))
    return;
  const double* image = mxGetPr(prhs[0]);
  const int32_t M = low32(mxGetM(prhs[0]));
  // mxGetN of an M x N x C array counts N*C columns.
  const int32_t N = low32(mxGetN(prhs[0])) / C;
  const double* filterSize = mxGetPr(prhs[1]);
  const double* searchRadius = mxGetPr(prhs[2]);
  int32_t pr, pc, pk, ws;
  if (!requireInt32Parameter(filterSize[0], "filter size", &pr) ||
      !requireInt32Parameter(filterSize[1], "filter size", &pc) ||
      !requireInt32Parameter(filterSize[2], "filter size", &pk) ||
      !requireInt32Parameter(searchRadius[0], kInputNames[2], &ws) || !requirePatchGeometry(pr, pc, pk, "filter size") ||
      !requireInt32Size(int64_t{C} * extentOf(pc) * extentOf(pr), "filter size", "C*(2*pc+1)*(2*pr+1)"))
    return;

  const int32_t K = extentOf(pk);
  // A colour patch is channel 0's block, then channel 1's, and so on; the
  // distance sums its elements in that order.
  const int32_t channelP = wrapMul(extentOf(pc), extentOf(pr));
  const int32_t P = wrapMul(C, channelP);
  const int32_t MN = wrapMul(N, M);
  // The patch matrix is built only when it is returned, or when the search
  // cannot do without it.
  const bool returnPatches = nlhs >= 2 && options.patches;
  plhs[0] = mxCreateDoubleMatrix_700(K, MN, 0);
  if (nlhs >= 2) plhs[1] = returnPatches ? mxCreateDoubleMatrix_700(P, MN, 0) : mxCreateDoubleMatrix_700(0, 0, 0);
  if (nlhs == 3) plhs[2] = mxCreateDoubleMatrix_700(K, MN, 0);
  double* table = mxGetPr(plhs[0]);
  double* patches = returnPatches ? mxGetPr(plhs[1]) : nullptr;
  double* distances = nlhs == 3 ? mxGetPr(plhs[2]) : nullptr;
  // Every negative radius scans nothing; -1 stands for all of them so that
  // no stage ever negates INT32_MIN.
  const int32_t radius = ws < 0 ? -1 : ws;
  if (patches == nullptr && options.selection == Selection::FirstFit && C == 1 &&
      scanNeighboursOfImageOnly(image, pr, pc, P, M, N, radius, K, table, distances))
    return;
  if (patches == nullptr) patches = mxGetPr(mxCreateDoubleMatrix_700(P, MN, 0));

  for (int32_t channel = 0; channel < C; ++channel)
    extractPatches(image + int64_t{channel} * MN, M, N, pr, pc, P, patches + int64_t{channel} * channelP);
  if (options.selection == Selection::Nearest) {
    scanNearest(patches, P, M, N, radius, K, table, distances);
    return;
  }
  // The search's 1 x K distance row, created here so that the stages never
  // call the host.
  double* distanceRow = mxGetPr(mxCreateDoubleMatrix_700(1, K, 0));
  // The search from the image takes one channel; colour takes the patches.
  if (C == 1) scanNeighboursOfImage(image, pr, pc, patches, P, M, N, radius, K, table, distanceRow, distances);
  else scanNeighbours(patches, P, M, N, radius, K, table, distanceRow, distances);
}

}  // namespace nlstack
