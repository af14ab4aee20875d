// The general search in mirrored tiles: each pair of pixels' distance is
// computed once, for the shift above, and filed for both (the second half
// of the shifts mirrored from the first, neighbour_mirror_template.h), the
// tile's halo computed beside it.
#include <new>

#include "matching/neighbour_kernels.h"
#include "matching/search_strategies.h"
#include "matching/search_thread_split.h"
#include "runtime/dispatch_record.h"

namespace nlstack {

// Tiles are claimed in turn; no tile's result depends on which thread
// computes it.
bool scanMirroredTiles(const SearchKernels& kernels, const MirrorLayout& layout, const double* patches, int32_t P,
                       int32_t M, int32_t N, int32_t ws, int32_t K, double* table, double* distances) {
  char* scratch = static_cast<char*>(::operator new(static_cast<std::size_t>(layout.perThread * layout.threads),
                                                    std::align_val_t{64}, std::nothrow));
  if (scratch == nullptr) return false;
  const MirrorSearchJob job{patches, P, M, N, ws, K, table, distances, static_cast<int32_t>(layout.tileColumns)};
  recordDispatch(DispatchSite::GeneralSearch, kernels.level);
  claimInTurn(static_cast<int>(layout.threads), layout.tiles, [&](int64_t part, int64_t tile) {
    kernels.mirrorTiles(job, scratch + part * layout.perThread, tile, tile + 1);
  });
  ::operator delete(scratch, std::align_val_t{64});
  return true;
}

}  // namespace nlstack
