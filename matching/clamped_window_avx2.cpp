// The scan of clamped windows on AVX2: 4 pixels per vector of doubles, 8
// candidates in flight. Compiled with -mavx2 (no FMA); runs only when the CPU
// has AVX2.
#include <immintrin.h>

#include <cstdint>

#include "matching/clamped_window_template.h"

namespace nlstack {
namespace {

// Every type has four lanes: doubles fill a 256-bit register, while singles, indices and masks
// take 128 bits. A mask lane is all ones or all zeros, and the blends and movemask read its sign
// bit.
struct Avx2ClampedLayer {
  static constexpr int kWidth = 4;
  static constexpr int kChains = 8;
  using D = __m256d;
  using F = __m128;
  using I = __m128i;
  using Mask = __m128;

  static D splat(double x) { return _mm256_set1_pd(x); }
  static D load(const double* p) { return _mm256_loadu_pd(p); }
  static D sub(D a, D b) { return _mm256_sub_pd(a, b); }
  static D mul(D a, D b) { return _mm256_mul_pd(a, b); }
  static D add(D a, D b) { return _mm256_add_pd(a, b); }
  static D widen(F a) { return _mm256_cvtps_pd(a); }
  // Rounds in the thread's current mode, to nearest by default; the fold narrows after every
  // element, so its running sum stays a single.
  static F narrow(D a) { return _mm256_cvtpd_ps(a); }

  static F zeroF() { return _mm_setzero_ps(); }
  static F splatF(float v) { return _mm_set1_ps(v); }
  static void storeF(float* p, F a) { _mm_storeu_ps(p, a); }
  static I splatIndex(int32_t v) { return _mm_set1_epi32(v); }
  static void storeIndex(int32_t* p, I a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a); }

  // An ordered compare: NaN on either side gives false, so a NaN distance files nothing.
  static Mask greater(F a, F b) { return _mm_cmp_ps(a, b, _CMP_GT_OQ); }
  static Mask both(Mask a, Mask b) { return _mm_and_ps(a, b); }
  static Mask andNot(Mask a, Mask b) { return _mm_andnot_ps(a, b); }
  static bool anyLane(Mask m) { return _mm_movemask_ps(m) != 0; }
  static unsigned bits(Mask m) { return static_cast<unsigned>(_mm_movemask_ps(m)); }
  static Mask fromBits(unsigned b) {
    // Each lane tests its own bit: b = 5 leaves (1, 0, 4, 0), equal to lane in lanes 0 and 2
    // alone.
    const __m128i lane = _mm_setr_epi32(1, 2, 4, 8);
    return _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(static_cast<int>(b)), lane), lane));
  }
  // The blend takes its second operand where the mask is set, hence no before yes.
  static F select(Mask m, F yes, F no) { return _mm_blendv_ps(no, yes, m); }
  static I selectIndex(Mask m, I yes, I no) {
    return _mm_castps_si128(_mm_blendv_ps(_mm_castsi128_ps(no), _mm_castsi128_ps(yes), m));
  }
};

static_assert(Avx2ClampedLayer::kWidth == kClampedAvx2Width, "lanes");

}  // namespace

void scanClampedGroupsAvx2(const ClampedWindowJob& job, char* scratch, int64_t begin, int64_t end) {
  scanClampedGroupsWith<Avx2ClampedLayer>(job, scratch, begin, end);
}

}  // namespace nlstack
