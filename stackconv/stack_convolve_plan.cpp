/*
 * Prepares what a stack convolution needs before its kernels run. A kernel set is picked from the
 * SIMD level unless the test hook overrides it, and the sizes are derived once into a Geometry.
 * The fill functions then read that Geometry to lay out weights and image in the order the kernels
 * walk them, writing into buffers the caller has already sized.
 */
#include "stackconv/stack_convolve_plan.h"

#include <cstring>

namespace nlstack {

const stackkernels::KernelSet& kernelSetFor(SimdLevel level) {
#if defined(__x86_64__)
  switch (level) {
    case SimdLevel::Avx512: return stackkernels::avx512::kernels;
    case SimdLevel::Avx2: return stackkernels::avx2::kernels;
    case SimdLevel::Portable: break;
  }
#else
  (void)level;  // only x86-64 builds have vector kernels
#endif
  return stackkernels::portable::kernels;
}

const stackkernels::KernelSet* testKernelSet = nullptr;

const stackkernels::KernelSet& dispatchedKernelSet() {
  return testKernelSet != nullptr ? *testKernelSet : kernelSetFor(activeSimdLevel());
}

// Widens before multiplying: M = N = 50000 gives MN = 2500000000, past the int32_t range.
stackkernels::Geometry makeGeometry(int32_t M, int32_t N, int32_t B, HalfSizes h) {
  stackkernels::Geometry g{};
  g.M = M;
  g.N = N;
  g.B = B;
  g.hr = h.hr;
  g.hc = h.hc;
  g.MN = int64_t{M} * N;
  g.L = 2 * int64_t{h.hn} + 1;
  g.Er = 2 * int64_t{h.hr} + 1;
  g.Ec = 2 * int64_t{h.hc} + 1;
  return g;
}

// t restarts for each kernel, so with B = 4 kernel 1 fills wt[1], wt[5], wt[9] and so on.
void fillTapMajorWeights(const double* filterBank, const stackkernels::Geometry& g, double* wt) {
  const HalfSizes h{g.hr, g.hc, static_cast<int32_t>((g.L - 1) / 2)};
  for (int32_t b = 0; b < g.B; ++b) {
    int64_t t = 0;
    for (int32_t n = 0; n < g.L; ++n)
      for (int32_t dr = -h.hr; dr <= h.hr; ++dr)
        for (int32_t dc = -h.hc; dc <= h.hc; ++dc, ++t) wt[t * g.B + b] = filterBank[flippedWeightIndex(b, n, dr, dc, h)];
  }
}

// dr runs innermost, unlike in fillTapMajorWeights, so the weights of one window column are
// contiguous.
void fillWindowColumnWeights(const double* filterBank, const stackkernels::Geometry& g, double* wc) {
  const HalfSizes h{g.hr, g.hc, static_cast<int32_t>((g.L - 1) / 2)};
  for (int32_t n = 0; n < g.L; ++n)
    for (int32_t dc = -h.hc; dc <= h.hc; ++dc)
      for (int32_t dr = -h.hr; dr <= h.hr; ++dr) *wc++ = filterBank[flippedWeightIndex(0, n, dr, dc, h)];
}

void fillPaddedImage(const stackkernels::Geometry& g, const double* image, double* padded, int64_t y0, int64_t y1) {
  const int64_t stride = g.M + 2 * int64_t{g.hr};
  double* to = padded + y0 * stride;
  for (int64_t y = y0; y < y1; ++y, to += stride) {
    // With N = 10 and hc = 2, y = 1 reads column 0, y = 5 column 3 and y = 12 column 9.
    const int64_t cc = y < g.hc ? 0 : (y - g.hc >= g.N ? g.N - 1 : y - g.hc);
    const double* column = image + cc * g.M;
    for (int64_t x = 0; x < g.hr; ++x) to[x] = column[0];
    std::memcpy(to + g.hr, column, static_cast<std::size_t>(g.M) * sizeof(double));
    for (int64_t x = g.hr + g.M; x < stride; ++x) to[x] = column[g.M - 1];
  }
}

}  // namespace nlstack
