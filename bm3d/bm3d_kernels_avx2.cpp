// The block-matching and collaborative-filter kernels for AVX2 (4 doubles a
// vector, no FMA).
#include <immintrin.h>

#include <cstdint>

#include "bm3d/bm3d_kernels.h"

namespace nlstack::bm3dkernels::avx2 {
namespace {

#include "runtime/double_lanes_avx2.inl"

template <int W>
struct Lane;

#include "bm3d/bm3d_lane_scalar.inl"

template <>
struct Lane<4> : DoubleLanesAvx2 {
  static V div(V a, V b) { return _mm256_div_pd(a, b); }
  // The bits of -0.0 are the sign bit alone, so andnot clears that bit and leaves the rest: -3.5
  // becomes 3.5.
  static V magnitude(V v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }
  // An ordered compare gives false for a NaN in either operand, which the hits of rectDistances
  // rely on.
  static Mask notAbove(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
  static unsigned bits(Mask m) { return static_cast<unsigned>(_mm256_movemask_pd(m)); }
  static int count(Mask m) { return __builtin_popcount(static_cast<unsigned>(_mm256_movemask_pd(m))); }
};

constexpr int kWidth = 4;

#include "bm3d/bm3d_kernels.inl"

}  // namespace

// Initialisers match by position, so they must keep the order of KernelSet's members.
extern const KernelSet kernels = {rectDistancesWidest, rowTransformsWidest, filterGroupWidest, SimdLevel::Avx2};

}  // namespace nlstack::bm3dkernels::avx2
