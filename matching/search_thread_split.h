// How the neighbour search shares its work among threads. Every unit of work
// below writes only its own pixels' slots, so neither the cut nor which
// thread takes a unit changes a bit of the result.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>

#include "runtime/dispatch_record.h"
#include "runtime/parallel.h"
#include "runtime/simd_level.h"

namespace nlstack {

// Distance steps of a search: pixels x candidates x patch length; the work
// threadsForWork weighs.
inline double searchSteps(int32_t M, int32_t N, int32_t ws, int32_t P) {
  const double side = ws < 0 ? 0.0 : 2.0 * ws + 1;
  return static_cast<double>(M) * N * side * side * (P > 0 ? P : 0);
}

// Runs run(part, item) for items [0, count) claimed in turn by up to
// `threads` threads; part (below min(threads, count)) names the claiming
// range, for per-thread scratch. Threads started late, or slowed by other
// work on their core, take fewer items.
template <typename Run>
void claimInTurn(int threads, int64_t count, const Run& run) {
  const int64_t parts = threads < count ? threads : count;
  std::atomic<int64_t> next{0};
  parallelRanges(threads, parts, [&](int64_t begin, int64_t end) {
    for (int64_t part = begin; part < end; ++part)
      for (int64_t item = next.fetch_add(1); item < count; item = next.fetch_add(1)) run(part, item);
  });
}

// Tiles [0, tiles) claimed in turn by `threads` threads, run(scratch, tile)
// with perThread bytes of scratch (aligned to 64) for each claiming part;
// the dispatch record names `level` at `site` once they start. False,
// having run nothing, when the scratch cannot be had.
template <typename Run>
bool claimTilesWithScratch(int64_t threads, int64_t tiles, int64_t perThread, DispatchSite site, SimdLevel level,
                           const Run& run) {
  char* scratch = static_cast<char*>(
      ::operator new(static_cast<std::size_t>(perThread * threads), std::align_val_t{64}, std::nothrow));
  if (scratch == nullptr) return false;
  recordDispatch(site, level);
  claimInTurn(static_cast<int>(threads), tiles,
              [&](int64_t part, int64_t tile) { run(scratch + part * perThread, tile); });
  ::operator delete(scratch, std::align_val_t{64});
  return true;
}

// The group kernels' units: `strips` strips of stripBands bands of groups
// each (the last may be short), each cut into `pieces` column pieces. A
// whole strip (pieces == 1) is walked column tile by column tile down its
// bands; a piece band by band.
struct GroupUnits {
  int64_t bands = 0;
  int64_t stripBands = 1;
  int64_t strips = 0;
  int64_t pieces = 1;
  int64_t units = 0;
};
// Strips of two AVX2 bands where there are enough of them (walked together
// they keep their shared candidate runs in L2); on many threads single bands
// when there are too few strips, cut into column pieces for at least four
// units per thread where the image is wide enough, and claimed in turn:
// equal shares of a few strips left threads idle while others took one more
// (the border bands, which permute or gather, cost more than the others).
GroupUnits splitGroups(int32_t width, int32_t M, int32_t N, int threads);

}  // namespace nlstack
