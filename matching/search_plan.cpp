// The neighbour search's planner. The strategies, and what picks each:
//   Unfilled         ws < 0 or K < 1: no candidate is scanned.
//   ClampedWindows   the window reaches far enough past the image that
//                    computing each distinct candidate once beats the path
//                    below (clampedScanThreads).
//   ShiftTiles       peerseek's whole patches of one channel, from the
//                    image: always, where a tile layout's scratch fits.
//   LiteralThreads   images shorter than half a group of lanes (most lanes
//                    would idle): pixel by pixel on every thread.
//   MirroredStripes  the general search with each distance computed once,
//   MirroredTiles    in whichever layout fits and computes fewer distances
//                    (chooseMirroredSearch).
//   GroupKernels     the whole window per group of lanes, where neither
//                    mirrored layout fits (radius 0, K past the stripes'
//                    bound, too little room).
//   LiteralCallingThread  no scratch at all could be had.
// Scratch is bounded by the size of the patch matrix (8 P MN bytes) over all
// threads, so no call takes more memory than its largest output.
#include "matching/search_plan.h"

#include <algorithm>

#include "matching/clamped_window_kernels.h"
#include "matching/clamped_window_scan.h"
#include "matching/nearest_search.h"
#include "matching/neighbour_kernels.h"
#include "matching/search_strategies.h"
#include "matching/search_thread_split.h"
#include "runtime/parallel.h"
#include "runtime/simd_level.h"

namespace nlstack {
namespace {

// The share of the window's distances the mirrored paths compute: the half
// and a halo.
constexpr double kMirroredShare = 0.6;
// What a step of the clamped scan costs against one of the kernels: its
// rows of distances are computed candidate by candidate, and the lanes of a
// group reach W - 1 rows their neighbours' windows need (at 128 x 128,
// filter size (2, 2, 4), one thread: 0.75 of the shift search's rate at
// ws = 20, equal from ws = 60).
constexpr double kClampedStepCost = 1.2;
// The window's distance steps per thread the other paths need to use it
// fully.
constexpr double kStepsPerOtherThread = 2.0e7;

// Both mirrored layouts fit: the one whose halo computes fewer distances
// per pair, a tile's ws rows below and columns beside it against a stripe's
// rows below (short where the bands of 2 lanes' rows fill the bound: 24
// rows on AVX-512 for W-steer, whose tiles of 128 x 64 ran 0.75 to 0.85 of
// the stripes' time on one thread). With the same count stripes win, their
// units claimed in turn by any thread count.
MirroredSearch mirroredOf(const SearchKernels& kernels, const StripeLayout& stripes, const MirrorLayout& tiles,
                          int32_t N, int32_t ws) {
  if (tiles.threads <= 0) return stripes.threads > 0 ? MirroredSearch::Stripes : MirroredSearch::None;
  if (stripes.threads <= 0) return MirroredSearch::Tiles;
  auto halo = [&](double rows, double columns) {
    return (rows + (ws + 1) / 2.0) * (columns + ws / 2.0) / (rows * columns);
  };
  const double tileHalo = halo(static_cast<double>(kernels.shiftTileRows), static_cast<double>(tiles.tileColumns));
  return tileHalo < halo(static_cast<double>(stripes.stripeRows), N) ? MirroredSearch::Tiles
                                                                      : MirroredSearch::Stripes;
}

// The shift search takes peerseek's whole patches of one channel. (Radii
// far past the image go to the clamped scan; the bound keeps the tile sizes
// from overflowing if its scratch was refused.) Every tile computes all its
// lanes: images shorter than a tile would waste most of them.
bool shiftSearchApplies(const SearchKernels& kernels, const SearchCall& call) {
  const int32_t pr = call.pr, pc = call.pc, ws = call.ws;
  return call.image != nullptr && ws >= 0 && ws < (1 << 24) && call.K >= 1 && pr >= 0 && pc >= 0 &&
         (2 * int64_t{pr} + 1) * (2 * int64_t{pc} + 1) == call.P &&
         int64_t{call.M} * call.N * call.P < (int64_t{1} << 31) && call.M >= kernels.shiftTileRows;
}

// The general search's choice (ws >= 0, K >= 1). The kernels index element
// 0 of the patch matrix with 32 bits.
SearchStrategy generalStrategy(const SearchKernels& kernels, const SearchCall& call, const SearchPlan& plan) {
  const int32_t length = call.P > 0 ? call.P : 0;
  const bool kernelFits = int64_t{call.M} * call.N * length < (int64_t{1} << 31);
  if (kernelFits && 2 * call.M < kernels.groupWidth) return SearchStrategy::LiteralThreads;
  switch (mirroredOf(kernels, plan.stripes, plan.tiles, call.N, call.ws)) {
    case MirroredSearch::Stripes: return SearchStrategy::MirroredStripes;
    case MirroredSearch::Tiles: return SearchStrategy::MirroredTiles;
    case MirroredSearch::None: break;
  }
  return kernelFits ? SearchStrategy::GroupKernels : SearchStrategy::LiteralCallingThread;
}

// The threads the clamped scan takes for this call, or 0 where the path the
// rest of the plan takes is expected faster: its threads and the share of
// the window's distances it computes, against the distinct candidates this
// scan computes on its threads.
int clampedScanThreads(const SearchKernels& kernels, const SearchCall& call, const SearchPlan& plan) {
  if (kernels.clampedGroups == nullptr) return 0;
  const int32_t M = call.M, N = call.N, ws = call.ws;
  // Per candidate, as if each had one element: an empty patch still costs
  // its filing.
  const int32_t length = call.P > 0 ? call.P : 1;
  const double steps = clampedScanSteps(kernels, M, N, length, ws);
  const double side = 2.0 * ws + 1;
  const double window = static_cast<double>(M) * N * side * side * length;
  const int64_t groups = (int64_t{M} + kernels.groupWidth - 1) / kernels.groupWidth * N;
  // (Counted without waking workers: the scan's are woken once it is
  // taken.)
  int threads = threadsByWork(steps);
  if (threads > groups) threads = static_cast<int>(groups);
  auto taken = [&] { return threads > 1 ? std::min<int>(threadsForWork(steps), threads) : 1; };
  if (clampedScanFarOnly()) {
    const double rows = M < side ? M : side, columns = N < side ? N : side;
    return side * side > 8.0 * rows * columns ? taken() : 0;
  }
  // Narrow windows: the W - 1 rows a group's lanes add to each window cost
  // more than the clamping saves. (Up to a quarter more than the window the
  // other paths' threads may still leave it ahead on small images.)
  if (steps > 1.25 * window) return 0;
  const double mine = kClampedStepCost * steps / threads;
  // Fewer distances than even the mirrored paths compute, or fewer per
  // thread than they could on the threads their work allows: no need to ask
  // them. (Their many phases on small images cost more than their threads
  // gain: a 16 x 16 tiltseek at radius 10 took longer in stripes on 5
  // threads than this scan on one.)
  if (kClampedStepCost * steps <= kMirroredShare * window || mine <= 0.5 * window / threadsByWork(window))
    return taken();
  // Distances per thread of the path the plan would take: mirrored paths
  // compute a little more than half the window, on the threads their
  // scratch allows; images shorter than half a group are scanned pixel by
  // pixel, a lane at a time. The stripes' two phases per stripe and the
  // group kernels' two keep small images far from their threads' speed: a
  // 24 x 24 peerseek at radius 10 in stripes ran 2.4 times as fast on 10
  // threads as on one, and from 44 x 44 to 68 x 68 (filter size (2, 2, 4))
  // this scan on 10 threads took 0.5 to 0.6 of their time; counted at one
  // thread per 2e7 steps, 64 x 64 grows smoothly from ws = 8 to 26 on 10
  // threads, where at 8e6 ws = 13 to 18 took the stripes, slower than the
  // scan at ws = 19.
  const bool fits = int64_t{M} * N * length < (int64_t{1} << 31);
  const double useful = std::max(1.0, window / kStepsPerOtherThread);
  double share = 1.0, speed = 0.0;
  if (plan.shiftApplies) {
    speed = static_cast<double>(plan.shift.threads);
    share = plan.shift.mirrored ? kMirroredShare : 1.0;
  }
  if (speed <= 0) {
    if (fits && 2 * M < kernels.groupWidth) {
      speed = threadsByWork(window);
      share = kernels.groupWidth;
    } else if (plan.stripes.threads > 0) {
      speed = std::min(static_cast<double>(plan.stripes.threads), useful);
      share = kMirroredShare;
    } else if (plan.tiles.threads > 0) {
      speed = static_cast<double>(plan.tiles.threads);
      share = kMirroredShare;
    } else {
      speed = std::min(static_cast<double>(threadsByWork(window)), useful);
    }
  }
  return mine < share * window / speed ? taken() : 0;
}

// The general search from the plan's choice on, each strategy's refusal of
// its scratch passing to the next.
void runGeneral(const SearchKernels& kernels, const SearchPlan& plan, const SearchCall& call, double* table,
                double* distanceRow, double* distances) {
  const double* patches = call.patches;
  const int32_t P = call.P, M = call.M, N = call.N, ws = call.ws, K = call.K;
  const SearchStrategy first = plan.general;
  if (first == SearchStrategy::LiteralThreads)
    return scanPixelsOnThreads(patches, P, M, N, ws, K, table, distances, plan.threads);
  if (first == SearchStrategy::MirroredStripes &&
      scanStripes(kernels, plan.stripes, patches, P, M, N, ws, K, table, distances))
    return;
  const bool mirrored = first == SearchStrategy::MirroredStripes || first == SearchStrategy::MirroredTiles;
  if (mirrored && plan.tiles.threads > 0 &&
      scanMirroredTiles(kernels, plan.tiles, patches, P, M, N, ws, K, table, distances))
    return;
  const bool kernelFits = int64_t{M} * N * (P > 0 ? P : 0) < (int64_t{1} << 31);
  if (kernelFits && scanWithGroupKernels(kernels, patches, P, M, N, ws, K, table, distances, plan.threads)) return;
  scanPixelsOnCallingThread(patches, P, M, N, ws, K, table, distanceRow, distances);
}

// The first-fit search as planned. Without patches (the search from the
// image alone) false, having written nothing, where it would need them.
bool runFirstFit(const SearchKernels& kernels, const SearchCall& call, double* table, double* distanceRow,
                 double* distances) {
  const int32_t P = call.P, M = call.M, N = call.N, ws = call.ws, K = call.K;
  if (M <= 0 || N <= 0) return true;
  const SearchPlan plan = planSearch(kernels, call);
  const bool withPatches = call.patches != nullptr;
  if (plan.strategy == SearchStrategy::Unfilled) {
    fillUnfilled(M, N, K, distances);
    if (!withPatches) return true;
  } else {
    if (plan.strategy == SearchStrategy::ClampedWindows) {
      if (!withPatches) return false;
      // (It leaves the distance row as the literal scan does.)
      if (scanClampedWindows(kernels, call.patches, P, M, N, ws, K, table, distanceRow, distances,
                             plan.clampedThreads))
        return true;
    }
    const bool shifted = plan.shift.threads > 0 &&
                         scanShiftTiles(kernels, plan.shift, call.image, call.pr, call.pc, M, N, ws, K, table,
                                        distances);
    // The shift search's table is the literal scan's, the last pixel's
    // included: without a patch matrix there is no rescan.
    if (!withPatches) return shifted;
    if (!shifted) runGeneral(kernels, plan, call, table, distanceRow, distances);
  }
  // The fast strategies keep their slots to themselves; the host's distance
  // row ends with the last pixel's entries, as after a literal scan.
  scanPixelLiterally(call.patches, P, M, N, ws, K, M - 1, N - 1, table, distanceRow, distances);
  return true;
}

const SearchKernels& dispatchedSearchKernels() {
  return testSearchKernels != nullptr ? *testSearchKernels : searchKernelsFor(activeSimdLevel());
}

}  // namespace

const char* searchStrategyName(SearchStrategy strategy) {
  switch (strategy) {
    case SearchStrategy::Unfilled: return "unfilled";
    case SearchStrategy::ClampedWindows: return "clamped windows";
    case SearchStrategy::ShiftTiles: return "shift tiles";
    case SearchStrategy::LiteralThreads: return "literal, on threads";
    case SearchStrategy::MirroredStripes: return "mirrored stripes";
    case SearchStrategy::MirroredTiles: return "mirrored tiles";
    case SearchStrategy::GroupKernels: return "group kernels";
    case SearchStrategy::LiteralCallingThread: return "literal, on the calling thread";
  }
  return "unknown";
}

SearchPlan planSearch(const SearchKernels& kernels, const SearchCall& call) {
  SearchPlan plan;
  const int32_t P = call.P, M = call.M, N = call.N, ws = call.ws, K = call.K;
  if (ws < 0 || K < 1) return plan;
  plan.threads = threadsForWork(searchSteps(M, N, ws, P > 0 ? P : 0));
  plan.shiftApplies = shiftSearchApplies(kernels, call);
  if (plan.shiftApplies) plan.shift = chooseShiftLayout(kernels, M, N, call.pr, call.pc, ws, K);
  plan.stripes = chooseStripeLayout(kernels, M, N, P, ws, K);
  plan.tiles = chooseMirrorLayout(kernels, M, N, P, ws, K);
  plan.general = generalStrategy(kernels, call, plan);
  plan.strategy = plan.shift.threads > 0 ? SearchStrategy::ShiftTiles : plan.general;
  plan.clampedThreads = clampedScanThreads(kernels, call, plan);
  if (plan.clampedThreads > 0) plan.strategy = SearchStrategy::ClampedWindows;
  return plan;
}

SearchPlan planNearest(const SearchKernels& kernels, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K) {
  SearchPlan plan;
  if (ws < 0 || K < 1) return plan;
  // The layout's slot bound is the first-fit filing's; this filing has none.
  plan.stripes = chooseStripeLayout(kernels, M, N, P, ws, 1);
  plan.general = plan.stripes.threads > 0 ? SearchStrategy::MirroredStripes : SearchStrategy::LiteralThreads;
  plan.strategy = plan.general;
  return plan;
}

MirroredSearch chooseMirroredSearch(const SearchKernels& kernels, int32_t M, int32_t N, int32_t P, int32_t ws,
                                    int32_t K) {
  return mirroredOf(kernels, chooseStripeLayout(kernels, M, N, P, ws, K), chooseMirrorLayout(kernels, M, N, P, ws, K),
                    N, ws);
}

bool scanMirroredWith(const SearchKernels& kernels, const double* patches, int32_t P, int32_t M, int32_t N,
                      int32_t ws, int32_t K, double* table, double* distances) {
  SearchPlan plan;
  plan.stripes = chooseStripeLayout(kernels, M, N, P, ws, K);
  plan.tiles = chooseMirrorLayout(kernels, M, N, P, ws, K);
  const MirroredSearch how = mirroredOf(kernels, plan.stripes, plan.tiles, N, ws);
  if (how == MirroredSearch::Stripes && scanStripes(kernels, plan.stripes, patches, P, M, N, ws, K, table, distances))
    return true;
  // (Also when the stripes' scratch could not be had.)
  return plan.tiles.threads > 0 && scanMirroredTiles(kernels, plan.tiles, patches, P, M, N, ws, K, table, distances);
}

const SearchKernels& searchKernelsFor(SimdLevel level) {
  static const SearchKernels portable{searchGroupsPortable, kPortableGroupWidth, searchShiftTilesPortable,
                                      kPortableShiftTileRows, SimdLevel::Portable, searchMirrorTilesPortable,
                                      stripePassPortable, scanClampedGroupsPortable};
#if defined(__x86_64__)
  static const SearchKernels avx2{searchGroupsAvx2, kAvx2GroupWidth, searchShiftTilesAvx2, kAvx2ShiftTileRows,
                                  SimdLevel::Avx2, searchMirrorTilesAvx2, stripePassAvx2, scanClampedGroupsAvx2};
  static const SearchKernels avx512{searchGroupsAvx512, kAvx512GroupWidth, searchShiftTilesAvx512,
                                    kAvx512ShiftTileRows, SimdLevel::Avx512, searchMirrorTilesAvx512,
                                    stripePassAvx512, scanClampedGroupsAvx512};
  return level == SimdLevel::Avx512 ? avx512 : level == SimdLevel::Avx2 ? avx2 : portable;
#else
  (void)level;  // only x86-64 builds have vector kernels
  return portable;
#endif
}

const SearchKernels* testSearchKernels = nullptr;

void scanNeighboursWith(const SearchKernels& kernels, const double* patches, int32_t P, int32_t M, int32_t N,
                        int32_t ws, int32_t K, double* table, double* distanceRow, double* distances) {
  runFirstFit(kernels, SearchCall{nullptr, 0, 0, patches, P, M, N, ws, K}, table, distanceRow, distances);
}

void scanNeighboursOfImageWith(const SearchKernels& kernels, const double* image, int32_t pr, int32_t pc,
                               const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K,
                               double* table, double* distanceRow, double* distances) {
  runFirstFit(kernels, SearchCall{image, pr, pc, patches, P, M, N, ws, K}, table, distanceRow, distances);
}

bool scanNeighboursOfImageOnlyWith(const SearchKernels& kernels, const double* image, int32_t pr, int32_t pc,
                                   int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K, double* table,
                                   double* distances) {
  return runFirstFit(kernels, SearchCall{image, pr, pc, nullptr, P, M, N, ws, K}, table, nullptr, distances);
}

void scanNearestWith(const SearchKernels& kernels, const double* patches, int32_t P, int32_t M, int32_t N,
                     int32_t ws, int32_t K, double* table, double* distances) {
  if (M <= 0 || N <= 0 || K < 1) return;
  const SearchPlan plan = planNearest(kernels, P, M, N, ws, K);
  if (plan.strategy == SearchStrategy::Unfilled) return fillUnfilled(M, N, K, distances);
  // No window holds more than (2 ws + 1)^2 candidates: the lists need no
  // more room than that, whatever the slot count.
  const double side = 2.0 * ws + 1;
  const int32_t kept = side * side < K ? static_cast<int32_t>(side * side) : K;
  if (plan.strategy == SearchStrategy::MirroredStripes &&
      selectNearestInStripes(kernels, plan.stripes, patches, P, M, N, ws, kept, K, table, distances))
    return;
  const int threads = threadsForWork(static_cast<double>(M) * N * side * side * (P > 0 ? P : 0));
  selectNearestLiterally(patches, P, M, N, ws, kept, K, table, distances, threads);
}

void scanNeighbours(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K,
                    double* table, double* distanceRow, double* distances) {
  scanNeighboursWith(dispatchedSearchKernels(), patches, P, M, N, ws, K, table, distanceRow, distances);
}

void scanNeighboursOfImage(const double* image, int32_t pr, int32_t pc, const double* patches, int32_t P, int32_t M,
                           int32_t N, int32_t ws, int32_t K, double* table, double* distanceRow, double* distances) {
  scanNeighboursOfImageWith(dispatchedSearchKernels(), image, pr, pc, patches, P, M, N, ws, K, table,
                            distanceRow, distances);
}

bool scanNeighboursOfImageOnly(const double* image, int32_t pr, int32_t pc, int32_t P, int32_t M, int32_t N,
                               int32_t ws, int32_t K, double* table, double* distances) {
  return scanNeighboursOfImageOnlyWith(dispatchedSearchKernels(), image, pr, pc, P, M, N, ws, K, table, distances);
}

void scanNearest(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K, double* table,
                 double* distances) {
  scanNearestWith(dispatchedSearchKernels(), patches, P, M, N, ws, K, table, distances);
}

}  // namespace nlstack
