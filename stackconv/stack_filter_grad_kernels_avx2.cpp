// The filter-gradient kernels for AVX2 (4 doubles a vector, no FMA).
#include <immintrin.h>

#include <cstdint>

#include "stackconv/stack_filter_grad_kernels.h"

namespace nlstack::gradkernels::avx2 {
namespace {

// Left undefined here, so a width without a specialization fails to compile where its members are
// used.
template <int W>
struct Lane;

#include "stackconv/stack_convolve_lanes_vex.inl"

template <>
struct Lane<4> {
  using V = __m256d;
  static V load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, V v) { _mm256_storeu_pd(p, v); }
  static V splat(double x) { return _mm256_set1_pd(x); }
  // When both operands are NaN, x86 arithmetic returns the first one, so swapping a and b could
  // change the result's bits.
  static V mul(V a, V b) { return pinnedMul(a, b); }
  static V add(V a, V b) { return pinnedAdd(a, b); }
};

constexpr int kMaxWidth = 4;

#include "stackconv/stack_filter_grad_kernels.inl"

}  // namespace

extern const KernelSet kernels = {kMaxWidth, runUnitsImpl, locateWindowsImpl, SimdLevel::Avx2};

}  // namespace nlstack::gradkernels::avx2
