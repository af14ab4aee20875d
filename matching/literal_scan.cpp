// The literal first-fit scan: the rule every faster strategy reproduces, and
// the search of the pixels and calls they do not take.
#include <algorithm>
#include <vector>

#include "matching/literal_scan_steps.h"
#include "matching/search_strategies.h"
#include "runtime/parallel.h"

namespace nlstack {

void scanPixelLiterally(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K, int32_t r,
                        int32_t c, double* table, double* distanceRow, double* distances) {
  const int32_t pix = r + c * M;
  const double* own = patches + int64_t{P} * pix;
  double* slots = table + int64_t{K} * pix;
  for (int32_t s = 0; s < K; ++s) distanceRow[s] = kUnfilledDistance;
  // The radius is negated in 64 bits: -INT32_MIN does not fit 32.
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
  if (distances != nullptr) std::copy(distanceRow, distanceRow + K, distances + int64_t{K} * pix);
}

void scanPixelsOnCallingThread(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K,
                               double* table, double* distanceRow, double* distances) {
  for (int32_t r = 0; r < M; ++r)
    for (int32_t c = 0; c < N; ++c)
      scanPixelLiterally(patches, P, M, N, ws, K, r, c, table, distanceRow, distances);
}

void scanPixelsOnThreads(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K,
                         double* table, double* distances, int threads) {
  parallelRanges(threads, int64_t{M} * N, [&](int64_t begin, int64_t end) {
    std::vector<double> row(static_cast<std::size_t>(K));
    for (int64_t pix = begin; pix < end; ++pix)
      scanPixelLiterally(patches, P, M, N, ws, K, static_cast<int32_t>(pix % M), static_cast<int32_t>(pix / M),
                         table, row.data(), distances);
  });
}

void fillUnfilled(int32_t M, int32_t N, int32_t K, double* distances) {
  if (distances != nullptr && K > 0) std::fill(distances, distances + int64_t{K} * M * N, kUnfilledDistance);
}

}  // namespace nlstack
