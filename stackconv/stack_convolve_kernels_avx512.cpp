// The stack-convolution kernels for AVX-512 (8 doubles a vector, no FMA).
#include <immintrin.h>

#include <cstdint>

#include "stackconv/stack_convolve_kernels.h"

namespace nlstack::stackkernels::avx512 {
namespace {

template <int W>
struct Lane;

#include "stackconv/stack_convolve_lanes_vex.inl"

template <>
struct Lane<8> {
  using V = __m512d;
  static V load(const double* p) { return _mm512_loadu_pd(p); }
  static void store(double* p, V v) { _mm512_storeu_pd(p, v); }
  static V splat(double x) { return _mm512_set1_pd(x); }
#if defined(NLSTACK_EMULATED_AVX512)
  // The tests' emulated build (tests/emulated) has no 512-bit register to
  // pin: each half is the AVX2 lane's pinned instruction, same operand order.
  static V mul(V a, V b) {
    return _mm512_insertf64x4(_mm512_castpd256_pd512(pinnedMul(_mm512_castpd512_pd256(a), _mm512_castpd512_pd256(b))),
                              pinnedMul(_mm512_extractf64x4_pd(a, 1), _mm512_extractf64x4_pd(b, 1)), 1);
  }
  static V add(V a, V b) {
    return _mm512_insertf64x4(_mm512_castpd256_pd512(pinnedAdd(_mm512_castpd512_pd256(a), _mm512_castpd512_pd256(b))),
                              pinnedAdd(_mm512_extractf64x4_pd(a, 1), _mm512_extractf64x4_pd(b, 1)), 1);
  }
#else
  static V mul(V a, V b) {
    V r;
    __asm__("vmulpd %2, %1, %0" : "=v"(r) : "v"(a), "vm"(b));
    return r;
  }
  static V add(V a, V b) {
    V r;
    __asm__("vaddpd %2, %1, %0" : "=v"(r) : "v"(a), "vm"(b));
    return r;
  }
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
                                   scatterSingleColumnsImpl, SimdLevel::Avx512};

}  // namespace nlstack::stackkernels::avx512
