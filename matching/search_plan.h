// The neighbour search's planner: which strategy searches a call, and the
// condition that picks it, in one place. Every strategy gives the literal
// scan's table, distances and distance row bit for bit, so the plan decides
// only the time a call takes; peerseek, tiltseek, the nearest selection and
// the search from the image alone are all planned here.
#pragma once

#include <cstdint>

#include "matching/search_neighbours.h"

namespace nlstack {

struct SearchKernels;

// In the order the planner weighs them; each lives in the file named.
enum class SearchStrategy {
  Unfilled,              // no window (ws < 0) or no slot: nothing is scanned
  ClampedWindows,        // clamped_window_scan.cpp: windows far past the image
  ShiftTiles,            // shift_search.cpp: peerseek's patches, from the image
  LiteralThreads,        // literal_scan.cpp: images shorter than half a group
  MirroredStripes,       // mirrored_stripes_search.cpp
  MirroredTiles,         // mirrored_tiles_search.cpp
  GroupKernels,          // group_kernel_search.cpp over regroup_patches.cpp
  LiteralCallingThread,  // literal_scan.cpp: no scratch to be had
};
const char* searchStrategyName(SearchStrategy strategy);

// One call: the P x MN patches (null only for the search from the image
// alone) and, for peerseek's search of one channel, the M x N image and its
// patch radii; image null elsewhere.
struct SearchCall {
  const double* image;
  int32_t pr, pc;
  const double* patches;
  int32_t P, M, N, ws, K;
};

// The strategy taken first, with what each strategy the call may still fall
// back to needs: where one's scratch cannot be had, the next in the enum's
// order that applies runs instead (mirrored stripes, then tiles, then the
// group kernels, then the literal scan on the calling thread).
struct SearchPlan {
  SearchStrategy strategy = SearchStrategy::Unfilled;
  // The general search's own choice among the strategies from LiteralThreads
  // on: the one taken where neither the clamped scan nor the shift search is.
  SearchStrategy general = SearchStrategy::Unfilled;
  int clampedThreads = 0;
  int threads = 1;  // of the literal threads and the group kernels
  bool shiftApplies = false;
  ShiftLayout shift;
  StripeLayout stripes;
  MirrorLayout tiles;
};
SearchPlan planSearch(const SearchKernels& kernels, const SearchCall& call);
// The nearest selection: Unfilled, MirroredStripes (their distances, ranked
// per pixel) or LiteralThreads.
SearchPlan planNearest(const SearchKernels& kernels, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K);

}  // namespace nlstack
