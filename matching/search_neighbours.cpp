#include "matching/search_neighbours.h"

#include "host/mex_api.h"

namespace nlstack {
namespace {

// Replicate clamp of a position that may lie outside the image.
inline int32_t clampIndex(int64_t i, int32_t size) {
  return static_cast<int32_t>(i < 0 ? 0 : (i >= size ? size - 1 : i));
}

// Squared distance with the running sum rounded to single after every element.
inline float patchDistance(const double* candidate, const double* own, int32_t P) {
  float sum = 0.0f;
  for (int32_t e = 0; e < P; ++e) {
    const double difference = candidate[e] - own[e];
    const double square = difference * difference;
    sum = static_cast<float>(static_cast<double>(sum) + square);
  }
  return sum;
}

}  // namespace

void scanNeighbours(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K,
                    double* table, double* distanceRow) {
  for (int32_t r = 0; r < M; ++r) {
    for (int32_t c = 0; c < N; ++c) {
      const int32_t pix = r + c * M;
      const double* own = patches + int64_t{P} * pix;
      double* slots = table + int64_t{K} * pix;
      for (int32_t s = 0; s < K; ++s) distanceRow[s] = kUnfilledDistance;
      // Negated in 64 bits: ws = INT32_MIN (a NaN radius) scans nothing.
      for (int64_t dr = -int64_t{ws}; dr <= ws; ++dr) {
        for (int64_t dc = -int64_t{ws}; dc <= ws; ++dc) {
          const int32_t rr = clampIndex(r + dr, M);
          const int32_t cc = clampIndex(c + dc, N);
          const int32_t cand = cc * M + rr;
          const double distance = patchDistance(patches + int64_t{P} * cand, own, P);
          // First fit: the first entry strictly above the distance takes it;
          // NaN and distances of 1e10 or more never qualify.
          for (int32_t s = 0; s < K; ++s) {
            if (distanceRow[s] > distance) {
              distanceRow[s] = distance;
              slots[s] = cand;
              break;
            }
          }
        }
      }
    }
  }
}

void searchNeighbours(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K,
                      double* table) {
  mxArray* row = mxCreateDoubleMatrix_700(1, K, 0);
  double* distanceRow = mxGetPr(row);
  scanNeighbours(patches, P, M, N, ws, K, table, distanceRow);
}

}  // namespace nlstack
