// tiltseek: orientation-steered patch matching.
//   [table, patches] = tiltseek(image, filterSize, orientation, searchRadius)
#include "host/int_conversion.h"
#include "host/module_entries.h"
#include "matching/sample_steered_patches.h"
#include "matching/search_neighbours.h"

namespace nlstack {

void tiltseekEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 4) {
    mexErrMsgTxt("The input arguments should be 4: image, filter size, image of local orientation, nonlocal search window half size");
    return;
  }
  if (nlhs != 2) {
    mexErrMsgTxt("The output arguments should be 2: nonlocal neighbour table, patch matrix");
    return;
  }
  const double* image = mxGetPr(prhs[0]);
  const int32_t M = low32(mxGetM(prhs[0]));
  const int32_t N = low32(mxGetN(prhs[0]));
  const double* filterSize = mxGetPr(prhs[1]);
  const int32_t pr = truncToInt32(filterSize[0]);
  const int32_t pc = truncToInt32(filterSize[1]);
  const int32_t pk = truncToInt32(filterSize[2]);
  const double* orientation = mxGetPr(prhs[2]);
  const int32_t ws = truncToInt32(mxGetPr(prhs[3])[0]);

  const int32_t K = extentOf(pk);
  const int32_t P = wrapMul(extentOf(pc), extentOf(pr));
  const int32_t MN = wrapMul(M, N);
  plhs[0] = mxCreateDoubleMatrix_700(K, MN, 0);
  plhs[1] = mxCreateDoubleMatrix_700(P, MN, 0);
  double* table = mxGetPr(plhs[0]);
  double* patches = mxGetPr(plhs[1]);

  sampleSteeredPatches(image, M, N, orientation, pr, pc, patches);
  searchNeighbours(patches, P, M, N, ws, K, table);
}

}  // namespace nlstack
