// The vector kernels behind stackFilterGrad, one set per instruction set.
// Plain declarations only: this header is included by the per-ISA
// translation units, which must not emit any shared inline code.
#pragma once

#include <cstdint>

#include "runtime/simd_level.h"

namespace nlstack::gradkernels {

// Sizes of one call, already checked: M, N, B >= 1 and at least one tap.
struct Geometry {
  int32_t M, N, B, hr, hc;
  int64_t MN, L, Er, Ec, Kl;
};

// Up to three vectors of W rows, in each of Jb window columns, for each of Bb
// kernels: V*Jb*Bb vector sums, each over every pixel in order. The columns
// are consecutive in rank-major order (rank n, columns jStart, jStart + 1,
// ..., then on into rank n + 1 when a unit spans ranks; unitColumn). A
// vector or a column group that would run past the window is moved back
// inside it; the lanes it then shares with an earlier one compute the same
// sum and are owned by the earlier one only.
struct Unit {
  int32_t n;                // rank of the first column
  int32_t jStart;           // first window column read (0 .. Ec-1)
  int32_t jOwnedFrom;       // columns below this belong to an earlier unit
  int32_t rowStart[3];      // first window row of vector v (0 .. Er-W)
  int32_t rowOwnedFrom[3];  // rows below this belong to an earlier vector
  int32_t b0;               // first kernel
  int32_t W, V, Jb, Bb;
  int64_t acc;              // offset of its V*Jb*Bb*W running sums in Job::acc
};

// Pixels per tile: each unit's sums are loaded once and stored once a tile.
constexpr int64_t kTilePixels = 128;
// Most window columns a unit of one rank holds, and a unit spanning ranks.
constexpr int32_t kMaxColumns = 4;
constexpr int32_t kMaxUnitColumns = 5;
// The shapes of units, so that sums, samples and y fit the registers: V*Jb*Bb
// <= 8 sums with at most two kernels when V = 3, or five columns of at most
// two vectors of one kernel (ten sums).

struct Job {
  Geometry g;
  // The image with its border repeated: hr rows above and below, 2*hc
  // columns left and right (a decoded column may lie far outside; it is
  // brought to at most hc outside, which reads the same clamped samples).
  // Every window then lies inside it, column after column at step Mp.
  const double* padded;
  int64_t Mp;            // M + 2*hr
  // The band of pixels [p0, p1) that runUnits walks, and where the windows
  // of its pixels start in padded: pixel p's rank-n window at
  // top[n * topStride + p - p0].
  int64_t p0, p1;
  const int32_t* top;
  int64_t topStride;
  const double* images;  // Y: the B images the gradient is taken against
  const Unit* units;
  double* acc;           // running sums of every unit: 0.0 before the first band, carried across bands
  double* out;           // Kl*B: receives each owned lane after the last band (p1 = MN)
};

struct KernelSet {
  int32_t maxWidth;  // widest vector the units may ask for
  // Units [u0, u1) over the band's pixels, tile by tile, adding onto their
  // running sums; after the last band, their owned lanes into job.out.
  void (*runUnits)(const Job&, int64_t u0, int64_t u1);
  // Where the windows of `count` pixels of one rank start in Job::padded,
  // from their stack values (exact integer steps: the same on every set).
  void (*locateWindows)(const Geometry&, int64_t Mp, const double* values, int64_t count, int32_t* top);
  SimdLevel level;  // what the dispatch record reports when these kernels start
};

namespace portable {
extern const KernelSet kernels;
// The definition's loops with the kernels' operand order, for calls whose
// window is too large for the scratch the fast path may use: no scratch.
void literalFilterGrad(const Geometry& g, const double* image, const double* images, const double* stack,
                       double* out);
}  // namespace portable
namespace avx2 { extern const KernelSet kernels; }
namespace avx512 { extern const KernelSet kernels; }

}  // namespace nlstack::gradkernels
