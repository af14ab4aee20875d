/*
 * Estimates the cost of the clamped-window scan and runs it over the whole image. The run cuts
 * each column into groups of W rows, gives each thread its own slice of one scratch block, and
 * lets the threads draw group numbers from a shared counter until none are left.
 */
#include "matching/clamped_window_scan.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "matching/clamped_window_kernels.h"
#include "matching/neighbour_kernels.h"
#include "runtime/dispatch_record.h"
#include "runtime/parallel.h"

namespace nlstack {
namespace {

std::atomic<bool> farOnly{false};

int32_t clampTo(int64_t i, int32_t size) { return static_cast<int32_t>(i < 0 ? 0 : (i >= size ? size - 1 : i)); }

}  // namespace

// With M = 10, W = 4, ws = 1 the bands reach 5, 6 and 3 rows; with N = 3 the columns reach 2, 3
// and 2. That makes 14 * 7 * 4 = 392 steps per patch element, a short last band counting all W
// lanes.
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

bool clampedScanFarOnly() { return farOnly.load(std::memory_order_relaxed); }

bool setClampedScanFarOnly(bool only) { return farOnly.exchange(only, std::memory_order_relaxed); }

bool scanClampedWindows(const SearchKernels& kernels, const double* patches, int32_t P, int32_t M, int32_t N,
                        int32_t ws, int32_t K, double* table, double* distanceRow, double* distances, int threads) {
  const int32_t W = kernels.groupWidth;
  const int64_t groups = (int64_t{M} + W - 1) / W * N;
  if (threads < 1) threads = 1;
  if (threads > groups) threads = static_cast<int>(groups);
  const int64_t perThread = clampedWindowScratchBytes(W, P, N, K);
  // Allocated before any output is written, so failure leaves the caller's arrays untouched.
  // perThread is a multiple of 64, which keeps every slice aligned for vectors.
  char* scratch = static_cast<char*>(
      ::operator new(static_cast<std::size_t>(perThread * threads), std::align_val_t{64}, std::nothrow));
  if (scratch == nullptr) return false;
  const ClampedWindowJob job{patches, P, M, N, ws, K, table, distances, distanceRow};
  recordDispatch(DispatchSite::GeneralSearch, kernels.level);
  // Groups claimed one at a time: the border ones reach fewer rows.
  std::atomic<int64_t> next{0};
  // The range is over scratch slices, not groups: part picks the slice, next picks the work.
  parallelRanges(threads, threads, [&](int64_t begin, int64_t end) {
    for (int64_t part = begin; part < end; ++part)
      for (int64_t group = next.fetch_add(1); group < groups; group = next.fetch_add(1))
        kernels.clampedGroups(job, scratch + part * perThread, group, group + 1);
  });
  ::operator delete(scratch, std::align_val_t{64});
  return true;
}

}  // namespace nlstack
