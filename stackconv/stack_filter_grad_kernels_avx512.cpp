// The filter-gradient kernels for AVX-512 (8 doubles a vector, no FMA).
#include <immintrin.h>

#include <cstdint>

#include "stackconv/stack_filter_grad_kernels.h"

namespace nlstack::gradkernels::avx512 {
namespace {

template <int W>
struct Lane;

#include "stackconv/stack_convolve_lanes_vex.inl"

template <>
struct Lane<8> {
  using V = __m512d;
  // Unaligned, since a vector may start at any window row: with nine rows, the second eight-row
  // vector is moved back to start at row 1.
  static V load(const double* p) { return _mm512_loadu_pd(p); }
  static void store(double* p, V v) { _mm512_storeu_pd(p, v); }
  static V splat(double x) { return _mm512_set1_pd(x); }
#if defined(NLSTACK_EMULATED_AVX512)
  // The tests' emulated build (tests/emulated) has no 512-bit register to
  // pin: each half is the AVX2 lane's pinned instruction, same operand order.
  static V mul(V a, V b) {
    // The cast leaves the upper four lanes undefined; inserting the product of the upper halves at
    // position 1 then fills them, so every lane of the result is defined.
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
    // AT&T syntax lists sources in reverse: a is the first source and b, which may come from
    // memory, the second. Written as assembly, the instruction can be neither commuted nor fused
    // with an add by the compiler.
    __asm__("vmulpd %2, %1, %0" : "=v"(r) : "v"(a), "vm"(b));
    return r;
  }
  static V add(V a, V b) {
    V r;
    __asm__("vaddpd %2, %1, %0" : "=v"(r) : "v"(a), "vm"(b));
    return r;
  }
#endif
};

// Needed beside the eight-wide lane because a vector must fit inside the window: five rows cannot
// hold eight lanes, but hold four-lane vectors starting at rows 0 and 1.
template <>
struct Lane<4> {
  using V = __m256d;
  static V load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, V v) { _mm256_storeu_pd(p, v); }
  static V splat(double x) { return _mm256_set1_pd(x); }
  static V mul(V a, V b) { return pinnedMul(a, b); }
  static V add(V a, V b) { return pinnedAdd(a, b); }
};

constexpr int kMaxWidth = 8;

#include "stackconv/stack_filter_grad_kernels.inl"

}  // namespace

extern const KernelSet kernels = {kMaxWidth, runUnitsImpl, SimdLevel::Avx512};

}  // namespace nlstack::gradkernels::avx512
