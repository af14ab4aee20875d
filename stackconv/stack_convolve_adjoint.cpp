// Adjoint stack convolution on threadsForWork(MN x taps x B) threads. The
// output is split into runs of columns, claimed in turn; whichever thread
// claims a run walks every pixel in ascending order and applies only the
// terms that land in the run, so each output element still receives its
// terms in ascending (pix, n, dr, dc) order whatever the number of threads.
//
// A table of each pixel column's least and greatest stack value lets a thread
// skip the pixel columns that cannot reach its run.
//
// Scratch, B >= 2: a pixel-major copy of the output (MN*B doubles, row s holds
// the B kernels of sample s, so one tap is one read-modify-write of a row).
// While it is in use the output itself is free, and holds the tap-major
// weights (taps*B doubles), the column table (2N ints) and the per-thread
// index tables (Ec ints each, rounded up to cache lines); the columns that
// overlap that region are copied back only after every thread is done.
// Scratch, B = 1: the weights (window column by column, so the rows of a
// window column are one vector of weights), column table and index tables;
// on one run, where the output's columns are a multiple of about 4 KiB apart
// (paddedStride), also a copy of as many output columns as the bound leaves
// room for, spaced wider. With vector
// lanes, also the located windows of 4 pixels (at most 16 ranks, 2.5 KiB) on
// the thread's stack.
// Either way the scratch is at most the size of the output or
// kScratchAllowance, whichever is larger (B >= 2: beside the pixel-major
// copy, in a block of its own when it does not fit the output); a call whose
// filter is too large for that runs the literal loops instead.
#include "stackconv/stack_convolve_adjoint.h"

#include <algorithm>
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

struct AlignedFree {
  void operator()(double* p) const { ::operator delete[](p, std::align_val_t{64}); }
};

// The spacing of the one-kernel scatter's output columns: M, or the least
// above it for which no two columns up to 8 apart, where the windows of a
// pixel's neighbours fall, are within 64 bytes of a multiple of 4 KiB apart.
// Where they are (M a multiple of 64, the 256-row images among them), a load
// from one column waits on the stores to another as if it read their bytes:
// on W-scatter (B = 1, M = 256), the read-modify-writes alone took 1.3 to 1.6
// times as long as with 260 or 264 rows apart.
int64_t paddedStride(int64_t M) {
  auto clashes = [](int64_t stride) {
    for (int64_t k = 1; k <= 8; ++k) {
      const int64_t bytes = k * stride * int64_t{sizeof(double)};
      if (bytes >= 4096 - 64 && (bytes % 4096 < 64 || bytes % 4096 > 4096 - 64)) return true;
    }
    return false;
  };
  int64_t stride = M;
  while (clashes(stride)) ++stride;
  return stride;
}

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
                   int32_t* columnQ, const double* wt, double* target, int64_t targetStride,
                   int32_t firstKernel, int32_t kernelCount, int64_t c0, int64_t c1, int32_t* ints) {
  for (int64_t b0 = firstKernel; b0 < firstKernel + int64_t{kernelCount}; b0 += 8) {
    const int64_t left = firstKernel + int64_t{kernelCount} - b0;
    const int32_t count = static_cast<int32_t>(left < 8 ? left : 8);
    const Job job{g, images, stack, wt + b0, g.B, static_cast<int32_t>(b0), count,
                  target + (targetStride == 1 ? b0 * g.MN : b0), targetStride, columnQ};
    kernels.scatterColumns(job, static_cast<int32_t>(c0), static_cast<int32_t>(c1), ints);
  }
}

// The column table, filled by the threads of the call as they come up:
// chunks of columns are claimed in turn, and nobody waits for the table,
// since a column not filled yet is computed by whoever needs it (the kernels'
// columnRange), so a thread descheduled in the middle of its chunk holds
// nobody up. Every pair starts as not filled (least above greatest).
class SharedColumnTable {
 public:
  SharedColumnTable(const KernelSet& kernels, const Geometry& g, const double* stack, int32_t* table)
      : kernels_(kernels), g_(g), stack_(stack), table_(table) {
    for (int64_t pc = 0; pc < g.N; ++pc) {
      table[2 * pc] = 1;
      table[2 * pc + 1] = 0;
    }
  }
  void fill() {
    constexpr int64_t kChunk = 4;
    for (int64_t c = next_.fetch_add(kChunk); c < g_.N; c = next_.fetch_add(kChunk))
      kernels_.columnQRanges(g_, stack_, table_, c, c + kChunk < g_.N ? c + kChunk : g_.N);
  }

 private:
  const KernelSet& kernels_;
  const Geometry& g_;
  const double* stack_;
  int32_t* table_;
  std::atomic<int64_t> next_{0};
};

// Output columns handed out in turn, each claim a run of 1/parts of the
// columns left, at least `least`: the first claims are wide, so that few
// pixel columns are scanned by two threads, and the last ones narrow, so that
// a thread slowed by other work on its core holds the call up by little.
class ColumnClaims {
 public:
  ColumnClaims(int64_t N, int64_t parts, int64_t least) : N_(N), parts_(parts), least_(least) {}
  bool claim(int64_t& c0, int64_t& c1) {
    int64_t begin = next_.load(std::memory_order_relaxed);
    while (begin < N_) {
      int64_t size = (N_ - begin + parts_ - 1) / parts_;
      if (size < least_) size = least_;
      const int64_t end = size < N_ - begin ? begin + size : N_;
      if (next_.compare_exchange_weak(begin, end, std::memory_order_relaxed)) {
        c0 = begin;
        c1 = end;
        return true;
      }
    }
    return false;
  }

 private:
  const int64_t N_, parts_, least_;
  std::atomic<int64_t> next_{0};
};

}  // namespace

void stackConvolveAdjointWith(const stackkernels::KernelSet& kernels, const double* images,
                              const double* filterBank, int32_t B, HalfSizes h, int32_t M, int32_t N,
                              const double* stack, double* out, int runsOf) {
  const int64_t L = 2 * int64_t{h.hn} + 1;
  if (L <= 0 || h.hr < 0 || h.hc < 0) return;  // no taps
  if (M <= 0 || N <= 0 || B <= 0) return;      // no pixel or no kernel
  const Geometry g = makeGeometry(M, N, B, h);
  const int64_t taps = tapCount(g);
  int64_t parts = threadsForWork(static_cast<double>(g.MN) * taps * B);
  if (parts > N) parts = N;

  // Whole cache lines per thread, so that no two threads write one line.
  const int64_t perThread = (g.Ec + 15) / 16 * 16 + 16;
  const int64_t outputDoubles = g.MN * B;
  const int64_t budget = outputDoubles > kScratchAllowance ? outputDoubles : kScratchAllowance;
  // Weights, then the column table (2N ints), then the threads' index tables.
  // (B >= 2: from the first 64-byte boundary of the output on, up to 7 doubles in.)
  auto workspaceDoubles = [&](int64_t threads) {
    return (B > 1 ? 7 : 0) + taps * B + (2 * int64_t{N} + threads * perThread + 1) / 2;
  };
  if (workspaceDoubles(parts) > budget) parts = 1;
  if (workspaceDoubles(parts) > budget) {
    stackkernels::portable::literalScatter(g, images, filterBank, stack, out);
    return;
  }
  const int64_t workspace = workspaceDoubles(parts);
  // Work items: runs of output columns (ColumnClaims); terms landing in
  // different columns never meet, so no result depends on which thread
  // computes a column or how the columns are split.
  // Claims of at least half a thread's share, and at most 8 columns: on
  // W-scatter narrower last claims lost more in rescanned pixel columns than
  // they gained in balance.
  const int64_t split = runsOf > 0 ? (runsOf < N ? runsOf : N) : parts;
  const int64_t half = N / (2 * split);
  ColumnClaims claims(N, split, half < 1 ? 1 : (half > 8 ? 8 : half));

  if (B == 1) {
    // Weights and index tables in scratch. On one run, where the output's
    // columns are spaced so that loads meet stores 4 KiB away, as many
    // columns as the scratch bound leaves room for are copied out with a
    // wider spacing and back when they are done; the rest go straight into
    // the output. Split into runs for many threads, every column goes
    // straight into the output: on 15 threads the copies cost more than
    // the spacing gained (W-scatter, B = 1: 3.25 ms against 3.12 without).
    const int64_t stride = split == 1 ? paddedStride(M) : M;
    int64_t head = workspace, paddedColumns = 0;
    if (stride > M) {
      const int64_t lines = (workspace + 7) / 8 * 8;  // the copy on whole cache lines
      if (budget - lines >= stride) {
        head = lines;
        paddedColumns = (budget - lines) / stride < N ? (budget - lines) / stride : N;
      }
    }
    std::unique_ptr<double[], AlignedFree> scratch(static_cast<double*>(::operator new[](
        static_cast<std::size_t>(head + paddedColumns * stride) * sizeof(double), std::align_val_t{64}, std::nothrow)));
    if (!scratch && paddedColumns > 0) {
      paddedColumns = 0;
      scratch.reset(static_cast<double*>(
          ::operator new[](static_cast<std::size_t>(head) * sizeof(double), std::align_val_t{64}, std::nothrow)));
    }
    if (!scratch) {
      stackkernels::portable::literalScatter(g, images, filterBank, stack, out);
      return;
    }
    double* wt = scratch.get();
    fillWindowColumnWeights(filterBank, g, wt);
    int32_t* columnQ = reinterpret_cast<int32_t*>(wt + taps);
    SharedColumnTable table(kernels, g, stack, columnQ);
    int32_t* ints = columnQ + 2 * int64_t{N};
    Job job{g, images, stack, wt, 1, 0, 1, out, 1, columnQ};
    // Without a copy, the output is the "padded" columns, so that the
    // kernels locate every window the one way.
    job.padded = paddedColumns > 0 ? scratch.get() + head : out;
    job.paddedStride = paddedColumns > 0 ? stride : M;
    job.paddedColumns = paddedColumns > 0 ? paddedColumns : N;
    auto copyColumns = [&](int64_t c0, int64_t c1, bool in) {
      for (int64_t c = c0; c < c1 && c < paddedColumns; ++c) {
        double* copy = job.padded + c * stride;
        if (in)
          std::copy_n(out + c * M, M, copy);
        else
          std::copy_n(copy, M, out + c * M);
      }
    };
    recordDispatch(DispatchSite::StackScatter, kernels.level);
    parallelRanges(static_cast<int>(parts), parts, [&](int64_t firstPart, int64_t endPart) {
      // One run has every column, whose ranges it never asks for.
      if (split > 1) table.fill();
      for (int64_t part = firstPart; part < endPart; ++part) {
        for (int64_t c0, c1; claims.claim(c0, c1);) {
          copyColumns(c0, c1, true);
          kernels.scatterSingleColumns(job, static_cast<int32_t>(c0), static_cast<int32_t>(c1),
                                       ints + part * perThread);
          copyColumns(c0, c1, false);
        }
      }
    });
    return;
  }

  std::unique_ptr<double[], AlignedFree> rows(static_cast<double*>(
      ::operator new[](static_cast<std::size_t>(outputDoubles) * sizeof(double), std::align_val_t{64}, std::nothrow)));
  // A workspace larger than the output (small images) is scratch of its own.
  std::unique_ptr<double[], AlignedFree> ownWorkspace;
  if (rows && workspace > outputDoubles)
    ownWorkspace.reset(static_cast<double*>(
        ::operator new[](static_cast<std::size_t>(workspace) * sizeof(double), std::align_val_t{64}, std::nothrow)));
  if (!rows || (workspace > outputDoubles && !ownWorkspace)) {
    stackkernels::portable::literalScatter(g, images, filterBank, stack, out);
    return;
  }
  // The columns that overlap a workspace in out[0, workspace) are copied in
  // before it is written and copied back after every thread is done.
  const int64_t held = ownWorkspace ? 0 : ((workspace + M - 1) / M < N ? (workspace + M - 1) / M : N);
  toRows(out, g, 0, held, rows.get());
  double* const base = ownWorkspace ? ownWorkspace.get() : out;
  double* wt = base + (64 - reinterpret_cast<uintptr_t>(base) % 64) % 64 / sizeof(double);
  fillTapMajorWeights(filterBank, g, wt);
  int32_t* columnQ = reinterpret_cast<int32_t*>(wt + taps * B);
  SharedColumnTable table(kernels, g, stack, columnQ);
  int32_t* ints = columnQ + 2 * int64_t{N};

  recordDispatch(DispatchSite::StackScatter, kernels.level);
  parallelRanges(static_cast<int>(parts), parts, [&](int64_t firstPart, int64_t endPart) {
    table.fill();
    for (int64_t part = firstPart; part < endPart; ++part) {
      for (int64_t c0, c1; claims.claim(c0, c1);) {
        const int64_t own = c0 > held ? c0 : (held < c1 ? held : c1);  // [own, c1) is this thread's to copy
        toRows(out, g, own, c1, rows.get());
        scatterGroups(kernels, g, images, stack, columnQ, wt, rows.get(), B, 0, B, c0, c1, ints + part * perThread);
        fromRows(rows.get(), g, own, c1, out);
      }
    }
  });
  fromRows(rows.get(), g, 0, held, out);
}

void stackConvolveAdjoint(const double* images, const double* filterBank, int32_t B, HalfSizes h,
                          int32_t M, int32_t N, const double* stack, double* out) {
  stackConvolveAdjointWith(dispatchedKernelSet(), images, filterBank, B, h, M, N, stack, out);
}

}  // namespace nlstack
