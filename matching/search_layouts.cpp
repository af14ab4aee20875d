// How each tiled strategy cuts the image and on how many threads it runs,
// every thread's scratch together within the size of the patch matrix
// (8 P MN bytes, never more than the call's largest output). The planner
// (search_plan.cpp) asks for every layout it weighs here, and hands the one
// it takes to the strategy's file.
#include <algorithm>
#include <vector>

#include "matching/neighbour_kernels.h"
#include "matching/search_neighbours.h"
#include "matching/search_thread_split.h"

namespace nlstack {

// The widest mirrored tiles that leave kMirrorTilesPerThread tiles per
// thread (or the narrowest width) and fit all threads' scratch within the
// patch matrix's size; none (threads = 0) when the halo would cost more
// than kMirrorMostSteps of the 2 steps per pair, or nothing fits.
constexpr int64_t kMirrorTilesPerThread = 4;
constexpr double kMirrorMostSteps = 1.6;

MirrorLayout chooseMirrorLayout(const SearchKernels& kernels, int32_t M, int32_t N, int32_t P, int32_t ws,
                                int32_t K) {
  MirrorLayout none;
  if (kernels.mirrorTiles == nullptr || ws < 1 || ws >= (1 << 24) || P < 1 || M < kernels.shiftTileRows ||
      int64_t{M} * N * P >= (int64_t{1} << 31))
    return none;
  const int64_t H = kernels.shiftTileRows;
  const int64_t budget = 8 * int64_t{P} * M * N;
  const int64_t wanted = threadsForWork(searchSteps(M, N, ws, P));
  const int64_t rowTiles = (int64_t{M} + H - 1) / H;
  for (int64_t columns : {128, 96, 64, 48, 32, 24, 16}) {
    // Mean distances computed per pixel and shift of the half, against 2.
    const double cost = (H + (ws + 1) / 2.0) * (columns + ws / 2.0) / (H * columns);
    if (cost > kMirrorMostSteps) break;
    MirrorLayout layout;
    layout.tileColumns = columns;
    layout.tiles = rowTiles * ((int64_t{N} + columns - 1) / columns);
    layout.perThread = mirrorScratchBytes(H, kernels.groupWidth, columns, P, ws, K);
    layout.threads = wanted < layout.tiles ? wanted : layout.tiles;
    const bool even = layout.tiles >= kMirrorTilesPerThread * wanted || columns == 16;
    if (even && layout.threads * layout.perThread <= budget) return layout;
  }
  return none;
}

// The tallest stripes whose block and `full` fit within the patch matrix's
// size, and whose halo (ws rows below, computed for the mirror) costs at
// most kMirrorMostSteps of the 2 steps per pair; none (threads = 0) else.
// Grids of shifts are cut into column chunks so that every thread gets
// several units.
constexpr int64_t kStripeUnitsPerThread = 8;
constexpr int64_t kStripeMostRows = 256;

StripeLayout chooseStripeLayout(const SearchKernels& kernels, int32_t M, int32_t N, int32_t P, int32_t ws,
                                int32_t K) {
  StripeLayout none;
  const int32_t width = kernels.groupWidth;
  if (kernels.stripePass == nullptr || ws < 1 || ws >= (1 << 12) || P < 1 || K > kMaxKernelSlots || M < 2 * width ||
      int64_t{M} * N * P >= (int64_t{1} << 31))
    return none;
  const int64_t budget = 8 * int64_t{P} * M * N;
  const int64_t tallest = std::min<int64_t>((int64_t{M} + width - 1) / width * width, kStripeMostRows);
  for (int64_t rows = tallest; rows >= width; rows -= width) {
    const double cost = (rows + (ws + 1) / 2.0) * (N + ws / 2.0) / (static_cast<double>(rows) * N);
    if (cost > kMirrorMostSteps) break;
    const int64_t bytes = 8 * stripeBlockDoubles(rows, width, ws, P, N) + 4 * stripeFullFloats(rows, ws, N);
    if (bytes > budget) continue;
    StripeLayout layout;
    layout.stripeRows = rows;
    layout.threads = threadsForWork(searchSteps(M, N, ws, P));
    const int64_t rowsOfShifts = int64_t{ws} + 1;
    const int64_t wantedChunks = (kStripeUnitsPerThread * layout.threads + rowsOfShifts - 1) / rowsOfShifts;
    layout.shiftChunks = std::max<int64_t>(1, std::min<int64_t>(wantedChunks, N / 16));
    layout.shiftUnits = rowsOfShifts * layout.shiftChunks;
    layout.bytes = bytes;
    return layout;
  }
  return none;
}

// Mirrored tiles compute each row of shifts above the pixel over the tile
// and the tile moved by the shift, as far as the image reaches: about
// (H + |dr|)(C + |dc|) distances against 2 H C for the two rows of shifts
// they stand for, the halo falling off at the image's edges. Tall, wide
// tiles pay most, but each thread stores the half of its tile's shifts, and
// enough tiles must remain for the threads to share them evenly. The search
// takes the tiles (the image cut into n x m nearly equal ones) whose
// distances, over the tiles each thread takes in the worst case, are
// fewest, among those leaving kTilesPerThread per thread whose scratch fits;
// otherwise, or when mirroring saves less than a fifth, the narrow
// unmirrored tiles, on as many threads as their scratch allows.
constexpr int64_t kTilesPerThread = 3;
constexpr int64_t kMostTileCuts = 64;
// Each thread's block at most this: on one thread W-match's tiles of
// 64 x 256 (18.8 MB), which the steps alone prefer on AVX-512, ran 2 to 7%
// slower than 88 x 128 (12.9 MB, taken now) or 128 x 64; on AVX2 the
// shapes of 9 to 19 MB ran within 2%. Larger blocks measured no faster,
// their store further out of cache.
constexpr double kMostShiftScratch = 12.0 * 1024 * 1024;

namespace {

// The lanes of a cut of `length` rows (or columns) into tiles of `size`
// that one row (column) shift of the first half computes, over all tiles:
// each tile's own and its copy moved by `shift` away, clipped to the image,
// whole groups of `round`.
int64_t cutSpan(int64_t length, int64_t size, int64_t shift, int64_t round, bool towardsEnd) {
  int64_t total = 0;
  for (int64_t start = 0; start < length; start += size) {
    const int64_t own = (start + size < length ? size : length - start + round - 1) / round * round;
    const int64_t room = towardsEnd ? length - start : start + own;
    const int64_t reach = own + shift < room ? own + shift : room;
    total += (reach > own ? reach : own + round - 1) / round * round;
  }
  return total;
}

}  // namespace

ShiftLayout chooseShiftLayout(const SearchKernels& kernels, int32_t M, int32_t N, int32_t pr, int32_t pc, int32_t ws,
                              int32_t K) {
  const int64_t H = kernels.shiftTileRows;
  const int32_t width = kernels.groupWidth;
  const int64_t P = (2 * int64_t{pr} + 1) * (2 * int64_t{pc} + 1);
  const int64_t budget = 8 * P * M * N;
  const int64_t wanted = threadsForWork(searchSteps(M, N, ws, static_cast<int32_t>(P)));
  auto layoutFor = [&](int64_t rows, int64_t columns, bool mirrored) {
    ShiftLayout layout;
    layout.tileRows = rows;
    layout.tileColumns = columns;
    layout.mirrored = mirrored;
    layout.tiles = (int64_t{M} + rows - 1) / rows * ((int64_t{N} + columns - 1) / columns);
    layout.perThread = shiftScratchBytes(rows, width, columns, mirrored, pr, pc, ws, K);
    layout.threads = wanted < layout.tiles ? wanted : layout.tiles;
    if (layout.threads > budget / layout.perThread) layout.threads = budget / layout.perThread;
    return layout;
  };
  const ShiftLayout narrow = layoutFor(H, kShiftTileColumns, false);
  if (ws < 1) return narrow;
  // Distances (per element of a patch) of the first half's shifts, from the
  // row and column cuts apart: a tile's count is the product of its rows'
  // and its columns' spans.
  struct Cut {
    int64_t size;
    double before, own;  // sum over dr < 0 (or dc) of the spans, and the span at 0
  };
  auto cutsOf = [&](int64_t length, int64_t round, bool rowsCut) {
    std::vector<Cut> cuts;
    for (int64_t n = 1; n <= kMostTileCuts; ++n) {
      const int64_t size = ((length + n - 1) / n + round - 1) / round * round;
      if (!cuts.empty() && cuts.back().size == size) continue;
      Cut cut{size, 0.0, static_cast<double>(cutSpan(length, size, 0, round, true))};
      // Rows move towards the end of the image (dr < 0 stores the rows
      // below); columns by -dc either way.
      for (int64_t shift = 1; shift <= ws; ++shift)
        cut.before += rowsCut ? static_cast<double>(cutSpan(length, size, shift, round, true))
                              : static_cast<double>(cutSpan(length, size, shift, 1, true) +
                                                    cutSpan(length, size, shift, 1, false));
      cuts.push_back(cut);
      if (size <= round) break;
    }
    return cuts;
  };
  const std::vector<Cut> rowCuts = cutsOf(M, width, true), columnCuts = cutsOf(N, 1, false);
  ShiftLayout best{};
  double bestCost = 0.0;
  for (const Cut& r : rowCuts)
    for (const Cut& c : columnCuts) {
      // (Far too large for the budget; also keeps the byte count below in
      // range.)
      const double pixels = static_cast<double>(r.size) * static_cast<double>(c.size);
      const double stored = pixels * (4.0 * ws * (2.0 * ws + 2) + 8.0 * K);
      if (stored > static_cast<double>(budget) || stored > kMostShiftScratch) continue;
      const ShiftLayout layout = layoutFor(r.size, c.size, true);
      const int64_t using_ = wanted < layout.tiles ? wanted : layout.tiles;
      if (layout.threads != using_ || (using_ > 1 && layout.tiles < kTilesPerThread * using_)) continue;
      // dr < 0 at every dc, then dr = 0 at dc < 0 and dc = 0 (the column
      // cut's `before` counts both signs of dc).
      const double steps = r.before * (c.before + c.own) + r.own * (c.before / 2 + c.own);
      const double rounds = static_cast<double>((layout.tiles + using_ - 1) / using_);
      const double cost = steps * rounds / static_cast<double>(layout.tiles);
      if (best.tiles == 0 || cost < bestCost) {
        best = layout;
        bestCost = cost;
      }
    }
  if (best.tiles == 0) return narrow;
  // Unmirrored: every shift over every lane of the narrow tiles.
  const double side = 2.0 * ws + 1;
  const double narrowSteps = static_cast<double>(cutSpan(M, H, 0, width, true)) * N * side * side;
  const double narrowRounds = static_cast<double>((narrow.tiles + wanted - 1) / wanted);
  const double narrowCost = narrowSteps * narrowRounds / static_cast<double>(narrow.tiles);
  return bestCost < 0.8 * narrowCost ? best : narrow;
}

}  // namespace nlstack
