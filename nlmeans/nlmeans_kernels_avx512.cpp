// The nonlocal-means kernels for AVX-512 (8 doubles a vector, no FMA).
#include <immintrin.h>

#include <cstdint>

#include "nlmeans/nlmeans_kernels.h"

namespace nlstack::nlmeanskernels::avx512 {
namespace {

#include "runtime/double_lanes_avx512.inl"

template <int W>
struct Lane;

#include "nlmeans/nlmeans_lane_scalar.inl"

template <>
struct Lane<8> : DoubleLanesAvx512 {
  // vmaxpd returns its second operand when either is NaN. (Its masked form:
  // GCC 12 warns that the unmasked one's undefined source is uninitialized.)
  static V maxZero(V y) { return _mm512_maskz_max_pd(0xFF, _mm512_setzero_pd(), y); }
  static Mask less(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
  static V larger(V a, V b) { return _mm512_maskz_max_pd(0xFF, a, b); }
  static V addWhere(V a, V b, Mask m) { return _mm512_mask_add_pd(a, m, a, b); }
  static V select(Mask m, V a, V b) { return _mm512_mask_blend_pd(m, b, a); }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // as for maxZero; no masked shift in SIMDe
  static V pow2Negative(V t) {
    const __m512i k = _mm512_sub_epi64(_mm512_castpd_si512(t), _mm512_castpd_si512(splat(6755399441055744.0)));
    return _mm512_castsi512_pd(_mm512_sub_epi64(_mm512_set1_epi64(int64_t{1023} << 52), _mm512_slli_epi64(k, 52)));
  }
#pragma GCC diagnostic pop
};

constexpr int kWidth = 8;

#include "nlmeans/nlmeans_kernels.inl"
#include "nlmeans/nlmeans_risk_kernels.inl"
#include "nlmeans/nlmeans_volume_kernels.inl"

}  // namespace

extern const KernelSet kernels = {denoiseTilesWidest, tileDistancesWidest, expNegativeWidest, addRiskTermsWidest,
                                  SimdLevel::Avx512, denoiseVolumeTilesWidest};

}  // namespace nlstack::nlmeanskernels::avx512
