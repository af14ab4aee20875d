// The nonlocal-means kernels for AVX2 (4 doubles a vector, no FMA).
#include <immintrin.h>

#include <cstdint>

#include "nlmeans/nlmeans_kernels.h"

namespace nlstack::nlmeanskernels::avx2 {
namespace {

#include "runtime/double_lanes_avx2.inl"

template <int W>
struct Lane;

#include "nlmeans/nlmeans_lane_scalar.inl"

template <>
struct Lane<4> : DoubleLanesAvx2 {
  // vmaxpd returns its second operand when either is NaN.
  static V maxZero(V y) { return _mm256_max_pd(_mm256_setzero_pd(), y); }
  // An ordered compare: a NaN on either side gives false.
  static Mask less(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
  static V larger(V a, V b) { return _mm256_max_pd(a, b); }
  // The sum is computed in every lane and dropped where m is clear, so a NaN in b leaves a
  // untouched there.
  static V addWhere(V a, V b, Mask m) { return _mm256_blendv_pd(a, _mm256_add_pd(a, b), m); }
  static V select(Mask m, V a, V b) { return _mm256_blendv_pd(b, a, m); }
  // t holds a whole number k added to 1.5 x 2^52, so subtracting the bit patterns leaves k as an
  // integer; 1023 - k placed in the exponent field gives 2^-k. For k = 3 the exponent field is
  // 1020 and the result 0.125.
  static V pow2Negative(V t) {
    const __m256i k = _mm256_sub_epi64(_mm256_castpd_si256(t), _mm256_castpd_si256(splat(6755399441055744.0)));
    return _mm256_castsi256_pd(_mm256_sub_epi64(_mm256_set1_epi64x(int64_t{1023} << 52), _mm256_slli_epi64(k, 52)));
  }
};

constexpr int kWidth = 4;

#include "nlmeans/nlmeans_kernels.inl"
#include "nlmeans/nlmeans_risk_kernels.inl"
#include "nlmeans/nlmeans_volume_kernels.inl"

}  // namespace

extern const KernelSet kernels = {denoiseTilesWidest, tileDistancesWidest, expNegativeWidest, addRiskTermsWidest,
                                  SimdLevel::Avx2, denoiseVolumeTilesWidest};

}  // namespace nlstack::nlmeanskernels::avx2
