// The shift search: peerseek's whole zero-padded patches searched from the
// image itself, one difference image per shift over a tile, its squares
// summed over the patch by running sums in the order of the literal
// distance (neighbour_shift_template.h). Needs no patch matrix.
#include "matching/neighbour_kernels.h"
#include "matching/search_strategies.h"
#include "matching/search_thread_split.h"

namespace nlstack {

bool scanShiftTiles(const SearchKernels& kernels, const ShiftLayout& layout, const double* image, int32_t pr,
                    int32_t pc, int32_t M, int32_t N, int32_t ws, int32_t K, double* table, double* distances) {
  ShiftSearchJob job{image, M, N, pr, pc, ws, K, table, distances, static_cast<int32_t>(layout.tileColumns),
                     layout.mirrored, static_cast<int32_t>(layout.tileRows)};
  return claimTilesWithScratch(layout.threads, layout.tiles, layout.perThread, DispatchSite::ShiftSearch, kernels.level,
                               [&](char* scratch, int64_t tile) { kernels.shiftTiles(job, scratch, tile, tile + 1); });
}

}  // namespace nlstack
