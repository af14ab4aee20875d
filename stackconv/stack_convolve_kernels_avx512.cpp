// The stack-convolution kernels for AVX-512 (8 doubles a vector, no FMA).
#include <immintrin.h>

#include <cstdint>

#include "stackconv/stack_convolve_kernels.h"

namespace nlstack::stackkernels::avx512 {
namespace {

// Declared without a body, so a width that has no specialization fails to compile.
template <int W>
struct Lane;

#include "stackconv/stack_convolve_lanes_vex.inl"
#include "stackconv/stack_lanes_avx512.inl"

template <>
struct Lane<8> {
  using V = __m512d;
  static V load(const double* p) { return _mm512_loadu_pd(p); }
  static void store(double* p, V v) { _mm512_storeu_pd(p, v); }
  static V splat(double x) { return _mm512_set1_pd(x); }
  static V mul(V a, V b) { return pinnedMul512(a, b); }
  static V add(V a, V b) { return pinnedAdd512(a, b); }
  // Four consecutive samples of eight windows as four taps of eight pixels:
  // r0 = (a[0], b[0], ..., h[0]), ..., r3 = (a[3], ..., h[3]). (GCC 12 at
  // -O1 takes the cast's upper half, which the insert fills, for unset.)
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  static void transposeQuads(const double* a, const double* b, const double* c, const double* d, const double* e,
                             const double* f, const double* g, const double* h, V& r0, V& r1, V& r2, V& r3) {
    const V ac = _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_loadu_pd(a)), _mm256_loadu_pd(c), 1);
    const V bd = _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_loadu_pd(b)), _mm256_loadu_pd(d), 1);
    const V eg = _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_loadu_pd(e)), _mm256_loadu_pd(g), 1);
    const V fh = _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_loadu_pd(f)), _mm256_loadu_pd(h), 1);
    // Pairs of the two rows of each 128-bit lane: (a0 b0 a2 b2 c0 d0 c2 d2) and so on.
    const V even1 = _mm512_unpacklo_pd(ac, bd), odd1 = _mm512_unpackhi_pd(ac, bd);
    const V even2 = _mm512_unpacklo_pd(eg, fh), odd2 = _mm512_unpackhi_pd(eg, fh);
    r0 = _mm512_shuffle_f64x2(even1, even2, _MM_SHUFFLE(2, 0, 2, 0));
    r1 = _mm512_shuffle_f64x2(odd1, odd2, _MM_SHUFFLE(2, 0, 2, 0));
    r2 = _mm512_shuffle_f64x2(even1, even2, _MM_SHUFFLE(3, 1, 3, 1));
    r3 = _mm512_shuffle_f64x2(odd1, odd2, _MM_SHUFFLE(3, 1, 3, 1));
  }
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  static V gather(const double* base, const int32_t* a, const int32_t* b) {
    const __m256i idx = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)));
    return _mm512_mask_i32gather_pd(_mm512_setzero_pd(), 0xFF, idx, base, 8);
  }
};

template <>
struct Lane<4> {
  using V = __m256d;
  static V load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, V v) { _mm256_storeu_pd(p, v); }
  static V splat(double x) { return _mm256_set1_pd(x); }
  static V mul(V a, V b) { return pinnedMul(a, b); }
  static V add(V a, V b) { return pinnedAdd(a, b); }
  // As AVX2's: upper = (a[0], b[0], c[0], d[0]), lower = (a[1], b[1], c[1],
  // d[1]).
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
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), base, idx, all, 8);
  }
};

constexpr int kMaxWidth = 8;

#include "stackconv/stack_convolve_kernels.inl"

}  // namespace

extern const KernelSet kernels = {gatherKernelLanesImpl, gatherPixelLanesImpl, scatterColumnsImpl, kLanePixels, columnQRangesImpl,
                                   scatterSingleColumnsImpl, SimdLevel::Avx512, kMaxBufferedTaps, true};

}  // namespace nlstack::stackkernels::avx512
