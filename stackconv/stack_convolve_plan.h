// What stackConvolve and stackConvolveAdjoint share around their kernels: the
// choice of kernel set, the call's geometry, the tap-major weights and the
// split of the work over threads.
#pragma once

#include <cstdint>

#include "runtime/simd_level.h"
#include "stackconv/stack_convolve_kernels.h"
#include "stackconv/stack_geometry.h"

namespace nlstack {

const stackkernels::KernelSet& kernelSetFor(SimdLevel level);

// Scratch every call may take whatever its output's size: without it a small
// image's weights and index tables, which grow with the filter and the
// level's lane count, would send it to the literal loops, many times slower
// than a slightly larger image's call.
constexpr int64_t kScratchAllowance = int64_t{1} << 16;  // doubles, 512 KiB

// When set, both stack convolutions run this kernel set instead of that of
// activeSimdLevel(): a test binary's hook (for the emulated AVX-512 kernels);
// nullptr in the modules. Read on the calling thread at every call.
extern const stackkernels::KernelSet* testKernelSet;
const stackkernels::KernelSet& dispatchedKernelSet();

// Requires M, N, B >= 1 and at least one tap.
stackkernels::Geometry makeGeometry(int32_t M, int32_t N, int32_t B, HalfSizes h);

inline int64_t tapCount(const stackkernels::Geometry& g) { return g.L * g.Er * g.Ec; }

// wt[t*B + b] = the weight kernel b applies to tap t = (n*Er + i)*Ec + j, the
// tap (n, dr = i - hr, dc = j - hc): the B kernels of a tap side by side, taps
// in traversal order. Reads exactly the B*Kl elements the literal stage reads.
void fillTapMajorWeights(const double* filterBank, const stackkernels::Geometry& g, double* wt);

// Kernel 0 only, window column by column: wc[(n*Ec + j)*Er + i] = the weight
// of tap (n, dr = i - hr, dc = j - hc), for the one-kernel adjoint (taps
// doubles).
void fillWindowColumnWeights(const double* filterBank, const stackkernels::Geometry& g, double* wc);

// Columns [y0, y1) of the image with its border repeated, for
// stackkernels::Job::padded: padded[x + y*(M + 2hr)] =
// image[clamp(x - hr, 0, M-1) + clamp(y - hc, 0, N-1)*M] for x in
// [0, M + 2hr); the whole image is y in [0, N + 2hc).
void fillPaddedImage(const stackkernels::Geometry& g, const double* image, double* padded, int64_t y0, int64_t y1);

// Part `part` of `parts` near-equal contiguous pieces of [0, count).
inline int64_t pieceBegin(int64_t part, int64_t parts, int64_t count) {
  return count / parts * part + (part < count % parts ? part : count % parts);
}

}  // namespace nlstack
