// Steered sampling on AVX2: the column offsets of one grid row in the lanes
// of a vector of 8 singles, every step the same single-precision operation
// as the scalar sampler's, in the same order. Compiled with -mavx2 (no FMA);
// runs only when the CPU has AVX2. Includes no C++ header, so no inline code
// compiled for AVX2 can be picked for another unit.
#include <immintrin.h>
#include <math.h>

#include <cstdint>

#include "matching/sample_steered_patches.h"
#include "matching/sample_steered_ranges.h"

namespace nlstack {
namespace {

// a + b with a as the instruction's first source, whose NaN payload x86
// keeps when both are NaN; the compiler may not swap them.
inline __m256 addInOrder(__m256 a, __m256 b) {
  __m256 sum;
  __asm__("vaddps %2, %1, %0" : "=x"(sum) : "x"(a), "x"(b));
  return sum;
}

// Replicate clamp against size (single), NaN to size - 1; then the floored
// index, capped at size - 1, and the next one, capped likewise.
struct Axis {
  __m256 coordinate;
  __m256i lower, upper;
};

inline Axis clampAndIndex(__m256 v, float size, float last, __m256i lastIndex) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 inside = _mm256_and_ps(_mm256_cmp_ps(v, zero, _CMP_GE_OQ), _mm256_cmp_ps(v, _mm256_set1_ps(size), _CMP_LT_OQ));
  const __m256 below = _mm256_cmp_ps(v, zero, _CMP_LT_OQ);
  const __m256 outside = _mm256_blendv_ps(_mm256_set1_ps(last), zero, below);
  Axis axis;
  axis.coordinate = _mm256_blendv_ps(outside, v, inside);
  const __m256i floored = _mm256_cvttps_epi32(_mm256_floor_ps(axis.coordinate));
  axis.lower = _mm256_min_epi32(floored, lastIndex);
  const __m256i next = _mm256_add_epi32(axis.lower, _mm256_set1_epi32(1));
  axis.upper = _mm256_blendv_epi8(next, lastIndex, _mm256_cmpgt_epi32(next, lastIndex));
  return axis;
}

// Eight corner values, each read as a double and rounded to single.
inline __m256 corners(const double* image, __m256i index) {
  alignas(32) int32_t at[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
  const __m256d low = _mm256_setr_pd(image[at[0]], image[at[1]], image[at[2]], image[at[3]]);
  const __m256d high = _mm256_setr_pd(image[at[4]], image[at[5]], image[at[6]], image[at[7]]);
  return _mm256_set_m128(_mm256_cvtpd_ps(high), _mm256_cvtpd_ps(low));
}

}  // namespace

void sampleSteeredRangeAvx2(const double* image, int32_t M, int32_t N, const double* orientation, int32_t pr,
                            int32_t pc, int64_t begin, int64_t end, double* patches) {
  const int64_t width = 2 * int64_t{pc} + 1;
  const int64_t P = width * (2 * int64_t{pr} + 1);
  const float rows = static_cast<float>(M), lastRow = static_cast<float>(M - 1);
  const float columns = static_cast<float>(N), lastColumn = static_cast<float>(N - 1);
  const __m256i lastRowIndex = _mm256_set1_epi32(M - 1), lastColumnIndex = _mm256_set1_epi32(N - 1);
  const __m256i stride = _mm256_set1_epi32(M);
  for (int64_t pix = begin; pix < end; ++pix) {
    const int32_t r = static_cast<int32_t>(pix % M), c = static_cast<int32_t>(pix / M);
    const float t = static_cast<float>(orientation[pix] - kAxisAlignedOrientation);
    const float ct = ::cosf(t);
    const float st = ::sinf(t);
    const float fr = static_cast<float>(r), fc = static_cast<float>(c);
    const __m256 vct = _mm256_set1_ps(ct), vst = _mm256_set1_ps(st);
    double* column = patches + P * pix;
    for (int64_t b0 = -int64_t{pc}; b0 <= pc; b0 += 8) {
      const int64_t count = pc - b0 + 1 < 8 ? pc - b0 + 1 : 8;
      const float first = static_cast<float>(b0);
      // b = b0 + lane; offsets beyond pc are computed and not stored.
      const __m256 fb = _mm256_add_ps(_mm256_set1_ps(first), _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7));
      const __m256 bSt = _mm256_mul_ps(fb, vst), bCt = _mm256_mul_ps(fb, vct);
      for (int64_t a = -int64_t{pr}; a <= pr; ++a) {
        const float fa = static_cast<float>(a);
        const float rowPart = (fa * ct) + fr;   // (a*ct) + r
        const float columnPart = (st * fa) + fc;  // (st*a) + c
        const Axis y = clampAndIndex(_mm256_sub_ps(_mm256_set1_ps(rowPart), bSt), rows, lastRow, lastRowIndex);
        const Axis x = clampAndIndex(_mm256_add_ps(bCt, _mm256_set1_ps(columnPart)), columns, lastColumn,
                                     lastColumnIndex);
        const __m256 wy0 = _mm256_sub_ps(_mm256_cvtepi32_ps(y.upper), y.coordinate);
        const __m256 wy1 = _mm256_sub_ps(y.coordinate, _mm256_cvtepi32_ps(y.lower));
        const __m256 wx0 = _mm256_sub_ps(_mm256_cvtepi32_ps(x.upper), x.coordinate);
        const __m256 wx1 = _mm256_sub_ps(x.coordinate, _mm256_cvtepi32_ps(x.lower));
        const __m256i j0 = _mm256_mullo_epi32(x.lower, stride), j1 = _mm256_mullo_epi32(x.upper, stride);
        const __m256 p00 = corners(image, _mm256_add_epi32(y.lower, j0));
        const __m256 p10 = corners(image, _mm256_add_epi32(y.upper, j0));
        const __m256 p01 = corners(image, _mm256_add_epi32(y.lower, j1));
        const __m256 p11 = corners(image, _mm256_add_epi32(y.upper, j1));
        const __m256 t1 = _mm256_mul_ps(_mm256_mul_ps(p00, wy0), wx0);
        const __m256 t2 = _mm256_mul_ps(_mm256_mul_ps(p10, wy1), wx0);
        const __m256 t3 = _mm256_mul_ps(_mm256_mul_ps(p01, wy0), wx1);
        const __m256 t4 = _mm256_mul_ps(_mm256_mul_ps(p11, wy1), wx1);
        const __m256 v = addInOrder(addInOrder(addInOrder(t1, t2), t3), t4);
        double* to = column + (a + pr) * width + (b0 + pc);
        if (count == 8) {
          _mm256_storeu_pd(to, _mm256_cvtps_pd(_mm256_castps256_ps128(v)));
          _mm256_storeu_pd(to + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)));
        } else {
          alignas(32) double widened[8];
          _mm256_store_pd(widened, _mm256_cvtps_pd(_mm256_castps256_ps128(v)));
          _mm256_store_pd(widened + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)));
          for (int64_t l = 0; l < count; ++l) to[l] = widened[l];
        }
      }
    }
  }
}

}  // namespace nlstack
