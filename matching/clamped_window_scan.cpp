#include "matching/clamped_window_scan.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "matching/clamped_window_kernels.h"
#include "matching/neighbour_kernels.h"
#include "matching/search_neighbours.h"
#include "runtime/dispatch_record.h"
#include "runtime/parallel.h"

namespace nlstack {
namespace {

std::atomic<bool> farOnly{false};

// The share of the window's distances the mirrored paths compute: the half
// and a halo.
constexpr double kMirroredShare = 0.6;
// What a step of this scan costs against one of the kernels: its rows of
// distances are computed candidate by candidate, and the lanes of a group
// reach W - 1 rows their neighbours' windows need (at 128 x 128, filter
// size (2, 2, 4), one thread: 0.75 of the shift search's rate at ws = 20,
// equal from ws = 60).
constexpr double kClampedStepCost = 1.2;
// The window's distance steps per thread the other paths need to use it
// fully.
constexpr double kStepsPerOtherThread = 2.0e7;

int32_t clampTo(int64_t i, int32_t size) { return static_cast<int32_t>(i < 0 ? 0 : (i >= size ? size - 1 : i)); }

}  // namespace

double clampedScanSteps(const SearchKernels& kernels, int32_t M, int32_t N, int32_t P, int32_t ws) {
  const int32_t W = kernels.groupWidth;
  // The rows of a band and the columns of a column apart: a group's
  // candidates are their product.
  double rows = 0, columns = 0;
  for (int64_t r0 = 0; r0 < M; r0 += W) {
    const int64_t last = r0 + W < M ? r0 + W - 1 : M - 1;
    rows += clampTo(last + ws, M) - clampTo(r0 - ws, M) + 1;
  }
  for (int64_t c = 0; c < N; ++c) columns += clampTo(c + ws, N) - clampTo(c - ws, N) + 1;
  return rows * columns * W * (P > 0 ? P : 0);
}

int clampedScanThreads(const SearchKernels& kernels, int32_t M, int32_t N, int32_t P, int32_t ws, int32_t K,
                       bool fromImage, int32_t pr, int32_t pc) {
  if (kernels.clampedGroups == nullptr || ws < 0 || K < 1) return 0;
  // Per candidate, as if each had one element: an empty patch still costs
  // its filing.
  const int32_t length = P > 0 ? P : 1;
  const double steps = clampedScanSteps(kernels, M, N, length, ws);
  const double side = 2.0 * ws + 1;
  const double window = static_cast<double>(M) * N * side * side * length;
  const int64_t groups = (int64_t{M} + kernels.groupWidth - 1) / kernels.groupWidth * N;
  // (Counted without waking workers: the scan's are woken once it is
  // taken.)
  int threads = threadsByWork(steps);
  if (threads > groups) threads = static_cast<int>(groups);
  auto taken = [&] { return threads > 1 ? std::min<int>(threadsForWork(steps), threads) : 1; };
  if (farOnly.load(std::memory_order_relaxed)) {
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
  // Distances per thread of the path the search would take: mirrored paths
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
  if (fromImage && fits && pr >= 0 && pc >= 0 && ws < (1 << 24) && M >= kernels.shiftTileRows &&
      (2 * int64_t{pr} + 1) * (2 * int64_t{pc} + 1) == P) {
    const ShiftLayout layout = chooseShiftLayout(kernels, M, N, pr, pc, ws, K);
    speed = static_cast<double>(layout.threads);
    share = layout.mirrored ? kMirroredShare : 1.0;
  }
  if (speed <= 0) {
    int64_t threadsOf = 0;
    if (fits && 2 * M < kernels.groupWidth) {
      speed = threadsByWork(window);
      share = kernels.groupWidth;
    } else if ((threadsOf = chooseStripeLayout(kernels, M, N, P, ws, K).threads) > 0) {
      speed = std::min(static_cast<double>(threadsOf), useful);
      share = kMirroredShare;
    } else if ((threadsOf = chooseMirrorLayout(kernels, M, N, P, ws, K).threads) > 0) {
      speed = static_cast<double>(threadsOf);
      share = kMirroredShare;
    } else {
      speed = std::min(static_cast<double>(threadsByWork(window)), useful);
    }
  }
  return mine < share * window / speed ? taken() : 0;
}

bool setClampedScanFarOnly(bool only) { return farOnly.exchange(only, std::memory_order_relaxed); }

bool scanClampedWindows(const SearchKernels& kernels, const double* patches, int32_t P, int32_t M, int32_t N,
                        int32_t ws, int32_t K, double* table, double* distanceRow, double* distances, int threads) {
  const int32_t W = kernels.groupWidth;
  const int64_t groups = (int64_t{M} + W - 1) / W * N;
  if (threads < 1) threads = 1;
  if (threads > groups) threads = static_cast<int>(groups);
  const int64_t perThread = clampedWindowScratchBytes(W, P, N, K);
  char* scratch = static_cast<char*>(
      ::operator new(static_cast<std::size_t>(perThread * threads), std::align_val_t{64}, std::nothrow));
  if (scratch == nullptr) return false;
  const ClampedWindowJob job{patches, P, M, N, ws, K, table, distances, distanceRow};
  recordDispatch(DispatchSite::GeneralSearch, kernels.level);
  // Groups claimed one at a time: the border ones reach fewer rows.
  std::atomic<int64_t> next{0};
  parallelRanges(threads, threads, [&](int64_t begin, int64_t end) {
    for (int64_t part = begin; part < end; ++part)
      for (int64_t group = next.fetch_add(1); group < groups; group = next.fetch_add(1))
        kernels.clampedGroups(job, scratch + part * perThread, group, group + 1);
  });
  ::operator delete(scratch, std::align_val_t{64});
  return true;
}

}  // namespace nlstack
