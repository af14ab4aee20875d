// The block-matching and collaborative-filter kernels for AVX-512 (8 doubles
// a vector, no FMA).
#include <immintrin.h>

#include <cstdint>

#include "bm3d/bm3d_kernels.h"

namespace nlstack::bm3dkernels::avx512 {
namespace {

#include "runtime/double_lanes_avx512.inl"

template <int W>
struct Lane;

#include "bm3d/bm3d_lane_scalar.inl"

template <>
struct Lane<8> : DoubleLanesAvx512 {
  static V div(V a, V b) { return _mm512_div_pd(a, b); }
  // The mask clears bit 63, the sign, and keeps the other 63. The AND is done on integers because
  // the one on doubles needs the DQ extension, while this one is in the AVX-512 foundation set.
  static V magnitude(V v) {
    return _mm512_castsi512_pd(_mm512_and_si512(_mm512_castpd_si512(v), _mm512_set1_epi64(0x7fffffffffffffffLL)));
  }
  // The compare yields one bit a lane, lane 0 lowest, and 0 for NaN.
  static Mask notAbove(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
  static unsigned bits(Mask m) { return static_cast<unsigned>(m); }
  static int count(Mask m) { return __builtin_popcount(static_cast<unsigned>(m)); }
};

constexpr int kWidth = 8;

#include "bm3d/bm3d_kernels.inl"

}  // namespace

extern const KernelSet kernels = {rectDistancesWidest, rowTransformsWidest, filterGroupWidest, SimdLevel::Avx512};

}  // namespace nlstack::bm3dkernels::avx512
