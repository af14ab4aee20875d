// The general search in mirrored tiles: each pair of pixels' distance is
// computed once, for the shift above, and filed for both (the second half
// of the shifts mirrored from the first, neighbour_mirror_template.h), the
// tile's halo computed beside it.
#include "matching/neighbour_kernels.h"
#include "matching/search_strategies.h"
#include "matching/search_thread_split.h"

namespace nlstack {

bool scanMirroredTiles(const SearchKernels& kernels, const MirrorLayout& layout, const double* patches, int32_t P,
                       int32_t M, int32_t N, int32_t ws, int32_t K, double* table, double* distances) {
  const MirrorSearchJob job{patches, P, M, N, ws, K, table, distances, static_cast<int32_t>(layout.tileColumns)};
  return claimTilesWithScratch(layout.threads, layout.tiles, layout.perThread, DispatchSite::GeneralSearch,
                               kernels.level,
                               [&](char* scratch, int64_t tile) { kernels.mirrorTiles(job, scratch, tile, tile + 1); });
}

}  // namespace nlstack
