// The stack-convolution kernels for AVX2 (4 doubles a vector, no FMA).
#include <immintrin.h>

#include <cstdint>

#include "stackconv/stack_convolve_kernels.h"

namespace nlstack::stackkernels::avx2 {
namespace {

template <int W>
struct Lane;

#include "stackconv/stack_convolve_lanes_vex.inl"

template <>
struct Lane<4> {
  using V = __m256d;
  static V load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, V v) { _mm256_storeu_pd(p, v); }
  static V splat(double x) { return _mm256_set1_pd(x); }
  static V mul(V a, V b) { return pinnedMul(a, b); }
  static V add(V a, V b) { return pinnedAdd(a, b); }
  // upper = (a[0], b[0], c[0], d[0]), lower = (a[1], b[1], c[1], d[1]): two
  // consecutive samples of four windows as two taps of four pixels.
  static void interleavePairs(const double* a, const double* b, const double* c, const double* d, V& upper, V& lower) {
    const V ac = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(a)), _mm_loadu_pd(c), 1);
    const V bd = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(b)), _mm_loadu_pd(d), 1);
    upper = _mm256_unpacklo_pd(ac, bd);
    lower = _mm256_unpackhi_pd(ac, bd);
  }
  // (*a, *b, *c, *d).
  static V collect(const double* a, const double* b, const double* c, const double* d) {
    const __m128d ab = _mm_loadh_pd(_mm_load_sd(a), b), cd = _mm_loadh_pd(_mm_load_sd(c), d);
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(ab), cd, 1);
  }
  static V gather(const double* base, const int32_t* a, const int32_t* b) {
    const __m128i idx = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
    // Four loads beat vgatherdpd on the AMD cores of this generation.
    const __m128d lo = _mm_loadh_pd(_mm_load_sd(base + _mm_cvtsi128_si32(idx)), base + _mm_extract_epi32(idx, 1));
    const __m128d hi = _mm_loadh_pd(_mm_load_sd(base + _mm_extract_epi32(idx, 2)), base + _mm_extract_epi32(idx, 3));
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(lo), hi, 1);
  }
};

constexpr int kMaxWidth = 4;

#include "stackconv/stack_convolve_kernels.inl"

}  // namespace

extern const KernelSet kernels = {gatherKernelLanesImpl, gatherPixelLanesImpl, scatterColumnsImpl, kLanePixels, columnQRangesImpl,
                                   scatterSingleColumnsImpl, SimdLevel::Avx2, kMaxBufferedTaps, true};

}  // namespace nlstack::stackkernels::avx2
