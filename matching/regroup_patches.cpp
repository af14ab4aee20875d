// The patch matrix regrouped by image column for the group kernels: element
// e of consecutive rows lies side by side, so a group's lanes load it at
// once. A copy only: no value is computed.
#include "matching/search_strategies.h"
#include "runtime/parallel.h"

namespace nlstack {

// M, or M padded to 4 modulo 8 doubles when that still fits in P*M per
// column. With M a multiple of a large power of two the element runs of a
// column would otherwise fall into the same few cache sets and evict each
// other.
int64_t elementStride(int64_t P, int32_t M) {
  const int64_t padded = M + (12 - M % 8) % 8;
  return (P - 1) * padded <= P * M ? padded : M;
}

// Each column's P x M block transposed, in tiles of rows whose vectors stay
// in cache while every element run is written.
void regroupPatches(const double* patches, int64_t P, int32_t M, int32_t N, int64_t stride, double* elements,
                    int threads) {
  constexpr int64_t kTile = 16;
  const int64_t tilesPerColumn = (int64_t{M} + kTile - 1) / kTile;
  parallelRanges(threads, tilesPerColumn * N, [&](int64_t begin, int64_t end) {
    for (int64_t tile = begin; tile < end; ++tile) {
      const int64_t c = tile / tilesPerColumn;
      const int64_t first = tile % tilesPerColumn * kTile;
      const int64_t last = first + kTile < M ? first + kTile : M;
      const double* source = patches + P * c * M;
      double* target = elements + (P - 1) * stride * c;
      for (int64_t e = 1; e < P; ++e)
        for (int64_t r = first; r < last; ++r) target[(e - 1) * stride + r] = source[P * r + e];
    }
  });
}

}  // namespace nlstack
