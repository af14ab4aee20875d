// The scan of clamped windows on AVX-512: 8 pixels per vector of doubles, 16
// candidates in flight, slot updates under mask registers. Compiled with
// -mavx512f/dq/bw/vl -mno-fma; runs only when the CPU has them. (The zero-
// masked conversions are the plain ones; GCC 12 warns on the plain forms.)
#include <immintrin.h>

#include <cstdint>

#include "matching/clamped_window_template.h"

namespace nlstack {
namespace {

struct Avx512ClampedLayer {
  static constexpr int kWidth = 8;
  static constexpr int kChains = 16;
  using D = __m512d;
  using F = __m256;
  using I = __m256i;
  using Mask = __mmask8;

  static D splat(double x) { return _mm512_set1_pd(x); }
  static D load(const double* p) { return _mm512_loadu_pd(p); }
  static D sub(D a, D b) { return _mm512_sub_pd(a, b); }
  static D mul(D a, D b) { return _mm512_mul_pd(a, b); }
  static D add(D a, D b) { return _mm512_add_pd(a, b); }
  static D widen(F a) { return _mm512_maskz_cvtps_pd(0xFF, a); }
  static F narrow(D a) { return _mm512_maskz_cvtpd_ps(0xFF, a); }

  static F zeroF() { return _mm256_setzero_ps(); }
  static F splatF(float v) { return _mm256_set1_ps(v); }
  static void storeF(float* p, F a) { _mm256_storeu_ps(p, a); }
  static I splatIndex(int32_t v) { return _mm256_set1_epi32(v); }
  static void storeIndex(int32_t* p, I a) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a); }

  static Mask greater(F a, F b) { return _mm256_cmp_ps_mask(a, b, _CMP_GT_OQ); }
  static Mask both(Mask a, Mask b) { return static_cast<Mask>(a & b); }
  static Mask andNot(Mask a, Mask b) { return static_cast<Mask>(~a & b); }
  static bool anyLane(Mask m) { return m != 0; }
  static unsigned bits(Mask m) { return m; }
  static Mask fromBits(unsigned b) { return static_cast<Mask>(b); }
  static F select(Mask m, F yes, F no) { return _mm256_mask_blend_ps(m, no, yes); }
  static I selectIndex(Mask m, I yes, I no) { return _mm256_mask_blend_epi32(m, no, yes); }
};

static_assert(Avx512ClampedLayer::kWidth == kClampedAvx512Width, "lanes");

}  // namespace

void scanClampedGroupsAvx512(const ClampedWindowJob& job, char* scratch, int64_t begin, int64_t end) {
  scanClampedGroupsWith<Avx512ClampedLayer>(job, scratch, begin, end);
}

}  // namespace nlstack
