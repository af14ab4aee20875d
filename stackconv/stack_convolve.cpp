// Forward stack convolution: the vector kernels of the active instruction set
// on threadsForWork(MN x taps x B) threads, which share out tiles of pixels
// (an output element is only ever touched by its own pixel's pass, so the
// split cannot change a bit). Scratch: the tap-major weights (taps*B
// doubles, on whole cache lines) and a small index table per thread
// ((Er + Ec + 1) * 8 to 32 ints), together at most the size of the output or
// kScratchAllowance, whichever is larger; a call whose filter is too large
// for that runs the literal loops instead. The AVX2 and AVX-512 kernels read
// the windows from a copy of the image with its border repeated
// ((M + 2hr) x (N + 2hc) doubles), without which they take their slower
// paths: the one-kernel ones whenever it can be had (they keep their
// per-block sample buffers on the thread's stack, 16 KiB, and under 2 KiB of
// window positions; see the kernels), the kernels-in-lanes ones where it fits
// the bound above with the rest.
#include "stackconv/stack_convolve.h"

#include <atomic>
#include <memory>
#include <new>

#include "runtime/dispatch_record.h"
#include "runtime/parallel.h"
#include "runtime/simd_level.h"
#include "stackconv/stack_convolve_plan.h"

namespace nlstack {
namespace {

using stackkernels::Geometry;
using stackkernels::Job;
using stackkernels::KernelSet;

// Work items: tiles of kStripRows rows by a share of the columns, so that a
// thread's samples stay in its L1 cache.
constexpr int64_t kStripRows = 32;

struct AlignedFree {
  void operator()(double* p) const { ::operator delete[](p, std::align_val_t{64}); }
};

}  // namespace

void stackConvolveWith(const stackkernels::KernelSet& kernels, const double* image, int32_t M, int32_t N,
                       const double* filterBank, int32_t B, HalfSizes h, const double* stack, double* out) {
  const int64_t L = 2 * int64_t{h.hn} + 1;
  if (L <= 0 || h.hr < 0 || h.hc < 0) return;  // no taps
  if (M <= 0 || N <= 0 || B <= 0) return;      // no pixel or no kernel
  const Geometry g = makeGeometry(M, N, B, h);
  const int64_t strips = (M + kStripRows - 1) / kStripRows;
  const int64_t taps = tapCount(g);
  int64_t parts = threadsForWork(static_cast<double>(g.MN) * taps * B);
  // Enough column chunks for about 8 tiles per thread.
  int64_t chunks = (8 * parts + strips - 1) / strips;
  if (chunks > N) chunks = N;
  const int64_t tiles = strips * chunks;
  if (parts > tiles) parts = tiles;

  // Whole cache lines per thread, so that no two threads write one line.
  const int64_t perThread = ((g.Er + g.Ec + 1) * kernels.lanePixels + 15) / 16 * 16 + 16;
  const int64_t budget = g.MN * B > kScratchAllowance ? g.MN * B : kScratchAllowance;  // doubles
  auto scratchDoubles = [&](int64_t threads) { return taps * B + (threads * perThread + 1) / 2; };
  if (scratchDoubles(parts) > budget) parts = 1;
  if (scratchDoubles(parts) > budget) {
    stackkernels::portable::literalGather(g, image, filterBank, stack, out);
    return;
  }
  // On whole cache lines: a tap's 8 weights are then one line, not two.
  std::unique_ptr<double[], AlignedFree> scratch(static_cast<double*>(::operator new[](
      static_cast<std::size_t>(scratchDoubles(parts)) * sizeof(double), std::align_val_t{64}, std::nothrow)));
  if (!scratch) {
    stackkernels::portable::literalGather(g, image, filterBank, stack, out);
    return;
  }
  double* wt = scratch.get();
  fillTapMajorWeights(filterBank, g, wt);
  int32_t* indexScratch = reinterpret_cast<int32_t*>(wt + taps * B);

  // The one-kernel pass of kernel sets that read their windows from the image
  // with its border repeated: that image, once per call, its columns shared
  // out over the threads. Without it (no memory, or a padded image of 2^31
  // elements or more) those kernels take their other path.
  // Kernel sets whose kernels-in-lanes pass reads it take it too, within the
  // budget.
  std::unique_ptr<double[]> padded;
  const int64_t paddedColumns = N + 2 * int64_t{h.hc};
  const int64_t paddedCount = (M + 2 * int64_t{h.hr}) * paddedColumns;
  const bool paddedOne = B % 8 == 1 && g.Er * g.Ec <= kernels.paddedWindowTaps;
  const bool paddedLanes = B >= 2 && kernels.paddedKernelLanes && scratchDoubles(parts) + paddedCount <= budget;
  if ((paddedOne || paddedLanes) && paddedCount < (int64_t{1} << 31)) {
    padded.reset(new (std::nothrow) double[static_cast<std::size_t>(paddedCount)]);
    if (padded) {
      double* to = padded.get();
      parallelRanges(static_cast<int>(parts), paddedColumns,
                     [&](int64_t y0, int64_t y1) { fillPaddedImage(g, image, to, y0, y1); });
    }
  }

  // Threads take tiles in turn as they finish the last, so a thread slowed by
  // other work on its core does less of them; no tile's result depends on
  // which thread computes it.
  std::atomic<int64_t> nextTile{0};
  recordDispatch(DispatchSite::StackGather, kernels.level);
  parallelRanges(static_cast<int>(parts), parts, [&](int64_t firstPart, int64_t endPart) {
    for (int64_t part = firstPart; part < endPart; ++part) {
      int32_t* ints = indexScratch + part * perThread;
      for (int64_t tile = nextTile.fetch_add(1); tile < tiles; tile = nextTile.fetch_add(1)) {
        const int64_t strip = tile / chunks, chunk = tile % chunks;
        const int64_t r0 = strip * kStripRows, r1 = r0 + kStripRows < M ? r0 + kStripRows : M;
        const int64_t c0 = pieceBegin(chunk, chunks, N), c1 = pieceBegin(chunk + 1, chunks, N);
        // Groups of up to 8 kernels; one kernel alone runs with pixels in lanes.
        for (int64_t b0 = 0; b0 < B; b0 += 8) {
          const int32_t count = static_cast<int32_t>(B - b0 < 8 ? B - b0 : 8);
          Job job{g, image, stack, wt + b0, B, static_cast<int32_t>(b0), count, out, 1, nullptr};
          job.paddedImage = (count == 1 ? paddedOne : paddedLanes) ? padded.get() : nullptr;
          if (count == 1)
            kernels.gatherPixelLanes(job, r0, r1, c0, c1, ints);
          else
            kernels.gatherKernelLanes(job, r0, r1, c0, c1, ints);
        }
      }
    }
  });
}

void stackConvolve(const double* image, int32_t M, int32_t N, const double* filterBank, int32_t B,
                   HalfSizes h, const double* stack, double* out) {
  stackConvolveWith(dispatchedKernelSet(), image, M, N, filterBank, B, h, stack, out);
}

}  // namespace nlstack
