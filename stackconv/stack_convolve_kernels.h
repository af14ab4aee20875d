// The vector kernels behind stackConvolve and stackConvolveAdjoint, one set per
// instruction set. Plain declarations only: this header is included by the
// per-ISA translation units, which must not emit any shared inline code.
#pragma once

#include <cstdint>

#include "runtime/simd_level.h"

namespace nlstack::stackkernels {

// Sizes of one call, already checked: M, N, B >= 1 and at least one tap.
struct Geometry {
  int32_t M, N, B, hr, hc;
  int64_t MN, L, Er, Ec;
};

// Weights in tap order: wt[t * wtStride + lane] is the weight of tap
// t = (n*Er + (dr+hr))*Ec + (dc+hc) for kernel firstKernel + lane.
struct Job {
  Geometry g;
  const double* samples;  // forward: the image; adjoint: the B input images
  const double* stack;
  const double* wt;
  int64_t wtStride;
  int32_t firstKernel;  // first kernel this pass handles
  int32_t kernels;      // how many, 1 .. 8
  double* target;       // forward: out; adjoint: the accumulation buffer
  int64_t targetStride; // adjoint: distance between consecutive pixels' rows (B or 1)
  // Adjoint: for pixel column pc, the least and greatest truncated stack
  // value of its pixels over all ranks, at columnQ[2*pc] and [2*pc + 1],
  // 8-byte aligned, each pair written as one 64-bit word; a pair whose
  // least is above its greatest is not filled yet, and a kernel that
  // computes it stores it.
  int32_t* columnQ;
  // Adjoint of one kernel: output columns [0, paddedColumns) are held in
  // `padded`, column c at padded + c * paddedStride (paddedStride >= M); the
  // others stay in target. No padding when paddedColumns is 0.
  double* padded = nullptr;
  int64_t paddedStride = 0;
  int64_t paddedColumns = 0;
  // Forward: the image with its border repeated, hr rows above and below and
  // hc columns on either side (column stride M + 2 hr), where the kernel set
  // reads one (KernelSet::paddedWindowTaps, paddedKernelLanes); else nullptr.
  const double* paddedImage = nullptr;
};

// Pixels a kernel works on at once, at most.
constexpr int64_t kMaxLanePixels = 32;

struct KernelSet {
  // Forward over the pixels of rows [r0, r1) in columns [c0, c1): kernels
  // as lanes (job.kernels kernels), or pixels as lanes (one kernel).
  void (*gatherKernelLanes)(const Job&, int64_t r0, int64_t r1, int64_t c0, int64_t c1, int32_t* scratch);
  void (*gatherPixelLanes)(const Job&, int64_t r0, int64_t r1, int64_t c0, int64_t c1, int32_t* scratch);
  // Adjoint: adds every term that lands in output columns [c0, c1) into
  // job.target, row s at job.target + s*targetStride, in ascending
  // (pix, n, dr, dc) order.
  void (*scatterColumns)(const Job&, int32_t c0, int32_t c1, int32_t* scratch);
  // Pixels the forward kernels hold at once (at most kMaxLanePixels); their
  // per-thread scratch is (Er + Ec + 1) * lanePixels ints, the adjoint's Ec.
  int32_t lanePixels;
  // Fills pixel columns [pc0, pc1) of the columnQ table of the adjoint
  // (2*N ints), each pair as one 64-bit word.
  void (*columnQRanges)(const Geometry&, const double* stack, int32_t* table, int64_t pc0, int64_t pc1);
  // Adjoint of one kernel (job.kernels == 1) whose weights are in window
  // column order, wt[(n*Ec + j)*Er + i]; otherwise as scatterColumns.
  void (*scatterSingleColumns)(const Job&, int32_t c0, int32_t c1, int32_t* scratch);
  SimdLevel level;  // what the dispatch record reports when these kernels start
  // The one-kernel forward kernel reads its windows from Job::padded when the
  // window has at most this many taps per rank (0: never).
  int64_t paddedWindowTaps = 0;
  // The kernels-in-lanes forward kernel reads its windows from Job::padded.
  bool paddedKernelLanes = false;
};

namespace portable {
extern const KernelSet kernels;
// The literal loops with the kernels' operand order, for calls whose filter
// is too large for the scratch the fast paths may use: no scratch at all.
void literalGather(const Geometry& g, const double* image, const double* filterBank, const double* stack,
                   double* out);
void literalScatter(const Geometry& g, const double* images, const double* filterBank, const double* stack,
                    double* out);
}  // namespace portable
namespace avx2 { extern const KernelSet kernels; }
namespace avx512 { extern const KernelSet kernels; }

}  // namespace nlstack::stackkernels
