// The shift search: peerseek's whole zero-padded patches searched from the
// image itself, one difference image per shift over a tile, its squares
// summed over the patch by running sums in the order of the literal
// distance (neighbour_shift_template.h). Needs no patch matrix.
#include "matching/neighbour_kernels.h"
#include "matching/search_strategies.h"
#include "matching/search_thread_split.h"

namespace nlstack {

bool shiftSearchApplies(const SearchKernels& kernels, int32_t pr, int32_t pc, int32_t P, int32_t M, int32_t N,
                        int32_t ws, int32_t K) {
  // (Radii far past the image go to the clamped scan; the bound keeps the
  // tile sizes from overflowing if its scratch was refused.) Every tile
  // computes all its lanes: images shorter than a tile would waste most of
  // them.
  return ws >= 0 && ws < (1 << 24) && K >= 1 && pr >= 0 && pc >= 0 &&
         (2 * int64_t{pr} + 1) * (2 * int64_t{pc} + 1) == P && int64_t{M} * N * P < (int64_t{1} << 31) &&
         M >= kernels.shiftTileRows;
}

bool scanShiftTiles(const SearchKernels& kernels, const ShiftLayout& layout, const double* image, int32_t pr,
                    int32_t pc, int32_t M, int32_t N, int32_t ws, int32_t K, double* table, double* distances) {
  ShiftSearchJob job{image, M, N, pr, pc, ws, K, table, distances, static_cast<int32_t>(layout.tileColumns),
                     layout.mirrored, static_cast<int32_t>(layout.tileRows)};
  return claimTilesWithScratch(layout.threads, layout.tiles, layout.perThread, DispatchSite::ShiftSearch, kernels.level,
                               [&](char* scratch, int64_t tile) { kernels.shiftTiles(job, scratch, tile, tile + 1); });
}

}  // namespace nlstack
