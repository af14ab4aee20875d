// Adjoint stack convolution on threadsForWork(MN x taps x B) threads. The
// output is split into bands of columns; whichever thread takes a band walks
// every pixel in ascending order and applies only the terms that land in the
// band, so each output element still receives its terms in ascending
// (pix, n, dr, dc) order whatever the number of threads.
//
// A table of each pixel column's least and greatest stack value lets a thread
// skip the pixel columns that cannot reach its band.
//
// Scratch, B >= 2: a pixel-major copy of the output (MN*B doubles, row s holds
// the B kernels of sample s, so one tap is one read-modify-write of a row).
// While it is in use the output itself is free, and holds the tap-major
// weights (taps*B doubles), the column table (2N ints) and the per-thread
// index tables (Ec ints each, rounded up to cache lines); the bands that
// overlap that region are copied back only after every thread is done.
// Scratch, B = 1: the weights (window column by column, so the rows of a
// window column are one vector of weights), column table and index tables, at most the size
// of the output; with vector lanes, also the located windows of 4 pixels (at
// most 16 ranks, 2.5 KiB) on the thread's stack.
// Either way the scratch is at most the size of the output; a call whose
// filter is too large for that runs the literal loops instead.
#include "stackconv/stack_convolve_adjoint.h"

#include <atomic>
#include <memory>
#include <new>
#include <thread>

#include "runtime/dispatch_record.h"
#include "runtime/parallel.h"
#include "runtime/simd_level.h"
#include "stackconv/stack_convolve_plan.h"

namespace nlstack {
namespace {

using stackkernels::Geometry;
using stackkernels::Job;
using stackkernels::KernelSet;

struct AlignedFree {
  void operator()(double* p) const { ::operator delete[](p, std::align_val_t{64}); }
};

// Row-per-sample copy of output columns [c0, c1) and back.
void toRows(const double* out, const Geometry& g, int64_t c0, int64_t c1, double* rows) {
  for (int64_t s = c0 * g.M; s < c1 * g.M; ++s)
    for (int64_t b = 0; b < g.B; ++b) rows[s * g.B + b] = out[s + b * g.MN];
}
void fromRows(const double* rows, const Geometry& g, int64_t c0, int64_t c1, double* out) {
  for (int64_t b = 0; b < g.B; ++b)
    for (int64_t s = c0 * g.M; s < c1 * g.M; ++s) out[s + b * g.MN] = rows[s * g.B + b];
}

// Every kernel group of one pass over columns [c0, c1).
void scatterGroups(const KernelSet& kernels, const Geometry& g, const double* images, const double* stack,
                   const int32_t* columnQ, const double* wt, double* target, int64_t targetStride,
                   int32_t firstKernel, int32_t kernelCount, int64_t c0, int64_t c1, int32_t* ints) {
  for (int64_t b0 = firstKernel; b0 < firstKernel + int64_t{kernelCount}; b0 += 8) {
    const int64_t left = firstKernel + int64_t{kernelCount} - b0;
    const int32_t count = static_cast<int32_t>(left < 8 ? left : 8);
    const Job job{g, images, stack, wt + b0, g.B, static_cast<int32_t>(b0), count,
                  target + (targetStride == 1 ? b0 * g.MN : b0), targetStride, columnQ};
    kernels.scatterColumns(job, static_cast<int32_t>(c0), static_cast<int32_t>(c1), ints);
  }
}

// The column table, filled by the threads of the call before any of them
// scatters: chunks of columns are claimed in turn, and a thread waits only
// for chunks claimed by threads that are running, so a thread that could not
// be started (its part run later by the calling thread) holds nobody up.
class SharedColumnTable {
 public:
  SharedColumnTable(const KernelSet& kernels, const Geometry& g, const double* stack, int32_t* table)
      : kernels_(kernels), g_(g), stack_(stack), table_(table) {}
  void fillAndWait() {
    constexpr int64_t kChunk = 4;
    for (int64_t c = next_.fetch_add(kChunk); c < g_.N; c = next_.fetch_add(kChunk)) {
      const int64_t end = c + kChunk < g_.N ? c + kChunk : g_.N;
      kernels_.columnQRanges(g_, stack_, table_, c, end);
      done_.fetch_add(end - c, std::memory_order_release);
    }
    while (done_.load(std::memory_order_acquire) < g_.N) std::this_thread::yield();
  }

 private:
  const KernelSet& kernels_;
  const Geometry& g_;
  const double* stack_;
  int32_t* table_;
  std::atomic<int64_t> next_{0}, done_{0};
};

}  // namespace

void stackConvolveAdjointWith(const stackkernels::KernelSet& kernels, const double* images,
                              const double* filterBank, int32_t B, HalfSizes h, int32_t M, int32_t N,
                              const double* stack, double* out) {
  const int64_t L = 2 * int64_t{h.hn} + 1;
  if (L <= 0 || h.hr < 0 || h.hc < 0) return;  // no taps
  if (M <= 0 || N <= 0 || B <= 0) return;      // no pixel or no kernel
  const Geometry g = makeGeometry(M, N, B, h);
  const int64_t taps = tapCount(g);
  int64_t parts = threadsForWork(static_cast<double>(g.MN) * taps * B);
  if (parts > N) parts = N;

  // Whole cache lines per thread, so that no two threads write one line.
  const int64_t perThread = (g.Ec + 15) / 16 * 16 + 16;
  const int64_t budget = g.MN * B;  // doubles: the size of the output
  // Weights, then the column table (2N ints), then the threads' index tables.
  auto workspaceDoubles = [&](int64_t threads) { return taps * B + (2 * int64_t{N} + threads * perThread + 1) / 2; };
  if (workspaceDoubles(parts) > budget) parts = 1;
  if (workspaceDoubles(parts) > budget) {
    stackkernels::portable::literalScatter(g, images, filterBank, stack, out);
    return;
  }
  const int64_t workspace = workspaceDoubles(parts);
  // Work items: bands of output columns, two per thread, taken in turn as
  // threads finish (a thread slowed by other work on its core does fewer);
  // terms landing in different bands never meet, so no result depends on
  // which thread computes a band.
  const int64_t bands = parts == 1 ? 1 : (2 * parts < N ? 2 * parts : N);
  auto columnsOf = [&](int64_t band, int64_t& c0, int64_t& c1) {
    c0 = pieceBegin(band, bands, N);
    c1 = pieceBegin(band + 1, bands, N);
  };
  std::atomic<int64_t> nextBand{0};

  if (B == 1) {
    // Straight into the output; weights and index tables in scratch.
    std::unique_ptr<double[]> scratch(new (std::nothrow) double[static_cast<std::size_t>(workspace)]);
    if (!scratch) {
      stackkernels::portable::literalScatter(g, images, filterBank, stack, out);
      return;
    }
    double* wt = scratch.get();
    fillWindowColumnWeights(filterBank, g, wt);
    int32_t* columnQ = reinterpret_cast<int32_t*>(wt + taps);
    SharedColumnTable table(kernels, g, stack, columnQ);
    int32_t* ints = columnQ + 2 * int64_t{N};
    recordDispatch(DispatchSite::StackScatter, kernels.level);
    parallelRanges(static_cast<int>(parts), parts, [&](int64_t firstPart, int64_t endPart) {
      table.fillAndWait();
      for (int64_t part = firstPart; part < endPart; ++part) {
        for (int64_t band = nextBand.fetch_add(1); band < bands; band = nextBand.fetch_add(1)) {
          int64_t c0, c1;
          columnsOf(band, c0, c1);
          const Job job{g, images, stack, wt, 1, 0, 1, out, 1, columnQ};
          kernels.scatterSingleColumns(job, static_cast<int32_t>(c0), static_cast<int32_t>(c1),
                                       ints + part * perThread);
        }
      }
    });
    return;
  }

  std::unique_ptr<double[], AlignedFree> rows(static_cast<double*>(
      ::operator new[](static_cast<std::size_t>(budget) * sizeof(double), std::align_val_t{64}, std::nothrow)));
  if (!rows) {
    stackkernels::portable::literalScatter(g, images, filterBank, stack, out);
    return;
  }
  // Bands whose output columns overlap the workspace out[0, workspace) are
  // copied in before it is written and copied back after every thread is done.
  auto deferred = [&](int64_t band) {
    int64_t c0, c1;
    columnsOf(band, c0, c1);
    return c0 * M < workspace;
  };
  for (int64_t band = 0; band < bands && deferred(band); ++band) {
    int64_t c0, c1;
    columnsOf(band, c0, c1);
    toRows(out, g, c0, c1, rows.get());
  }
  double* wt = out;
  fillTapMajorWeights(filterBank, g, wt);
  int32_t* columnQ = reinterpret_cast<int32_t*>(wt + taps * B);
  SharedColumnTable table(kernels, g, stack, columnQ);
  int32_t* ints = columnQ + 2 * int64_t{N};

  recordDispatch(DispatchSite::StackScatter, kernels.level);
  parallelRanges(static_cast<int>(parts), parts, [&](int64_t firstPart, int64_t endPart) {
    table.fillAndWait();
    for (int64_t part = firstPart; part < endPart; ++part) {
      for (int64_t band = nextBand.fetch_add(1); band < bands; band = nextBand.fetch_add(1)) {
        int64_t c0, c1;
        columnsOf(band, c0, c1);
        const bool later = deferred(band);
        if (!later) toRows(out, g, c0, c1, rows.get());
        scatterGroups(kernels, g, images, stack, columnQ, wt, rows.get(), B, 0, B, c0, c1, ints + part * perThread);
        if (!later) fromRows(rows.get(), g, c0, c1, out);
      }
    }
  });
  for (int64_t band = 0; band < bands && deferred(band); ++band) {
    int64_t c0, c1;
    columnsOf(band, c0, c1);
    fromRows(rows.get(), g, c0, c1, out);
  }
}

void stackConvolveAdjoint(const double* images, const double* filterBank, int32_t B, HalfSizes h,
                          int32_t M, int32_t N, const double* stack, double* out) {
  stackConvolveAdjointWith(dispatchedKernelSet(), images, filterBank, B, h, M, N, stack, out);
}

}  // namespace nlstack
