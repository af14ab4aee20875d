// The neighbour search on AVX2: 4 pixels per vector of doubles, 12 candidates
// in flight. Compiled with -mavx2 (no FMA); runs only when the CPU has AVX2.
#include <immintrin.h>

#include <cstdint>

#include "matching/neighbour_kernel_template.h"
#include "matching/neighbour_shift_template.h"
#include "matching/neighbour_mirror_template.h"

namespace nlstack {
namespace {

// Maps each vector step onto AVX2 intrinsics and instantiates the search templates with them.
// Doubles fill 256-bit vectors, while singles, indices and masks of the same four lanes take 128
// bits, so one lane number means the same thing in all of them. TwoGroups joins two such halves
// into 256 bits and splits them again. The functions at the end bind this layer to the templates
// and pass their arguments on unchanged.
struct Avx2Layer {
  static constexpr int kWidth = 4;
  static constexpr int kChains = 12;
  static constexpr int64_t kBlockEntries = 528;
  using D = __m256d;
  using F = __m128;
  using I = __m128i;
  using Mask = __m128;

  static D load(const double* p) { return _mm256_loadu_pd(p); }
  // The all-ones mask has every sign bit set, so each lane is loaded and the zero source never
  // shows. Scale 8 makes the signed indices count doubles, not bytes.
  static D gather(const double* base, I index) {
    return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), base, index, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8);
  }
  // Lane l of a permuted run takes element lanes[l] of the loaded run; as
  // pairs of 32-bit halves, since AVX2 permutes doubles only by constants.
  using Lanes = __m256i;
  // Offset k becomes the halves 2k and 2k + 1: for k = 3, low is 6, and 7 goes into the upper 32
  // bits. Offsets must lie in 0 .. 3.
  static Lanes lanes(I offset) {
    const __m256i low = _mm256_slli_epi64(_mm256_cvtepu32_epi64(offset), 1);
    return _mm256_or_si256(low, _mm256_slli_epi64(_mm256_add_epi64(low, _mm256_set1_epi64x(1)), 32));
  }
  // The casts only relabel bits, so the doubles come through unconverted.
  static D permute(D v, Lanes l) { return _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(v), l)); }
  static D sub(D a, D b) { return _mm256_sub_pd(a, b); }
  // Kept separate from add so that the square is rounded to double before it is summed, as in
  // patchDistance; a fused step would round once and could change the last bit.
  static D mul(D a, D b) { return _mm256_mul_pd(a, b); }
  static D add(D a, D b) { return _mm256_add_pd(a, b); }
  static D widen(F a) { return _mm256_cvtps_pd(a); }
  static F narrow(D a) { return _mm256_cvtpd_ps(a); }

  static F zeroF() { return _mm_setzero_ps(); }
  static F splatF(float v) { return _mm_set1_ps(v); }
  static F loadF(const float* p) { return _mm_loadu_ps(p); }
  static void storeF(float* p, F a) { _mm_storeu_ps(p, a); }
  static I loadIndex(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static I splatIndex(int32_t v) { return _mm_set1_epi32(v); }
  static I addIndex(I a, I b) { return _mm_add_epi32(a, b); }
  // Keeps the low 32 bits of each product, so 65536 * 65536 gives 0.
  static I mulIndex(I a, I b) { return _mm_mullo_epi32(a, b); }
  static I laneNumbers() { return _mm_setr_epi32(0, 1, 2, 3); }
  static void storeIndex(int32_t* p, I a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a); }

  static Mask noMask() { return _mm_setzero_ps(); }
  static bool anyLane(Mask m) { return _mm_movemask_ps(m) != 0; }
  // The ordered comparison gives false when either side is NaN.
  static Mask greater(F a, F b) { return _mm_cmp_ps(a, b, _CMP_GT_OQ); }
  static Mask andNot(Mask a, Mask b) { return _mm_andnot_ps(a, b); }
  // The blend takes its second operand where the mask's sign bit is set, hence no comes before
  // yes.
  static F select(Mask m, F yes, F no) { return _mm_blendv_ps(no, yes, m); }
  // Indices pass through the single-precision blend as raw bits; a numeric conversion would lose
  // integers above 2^24.
  static I selectIndex(Mask m, I yes, I no) {
    return _mm_castps_si128(_mm_blendv_ps(_mm_castsi128_ps(no), _mm_castsi128_ps(yes), m));
  }

  // Two groups side by side, for filing: 8 pixels per vector of singles.
  struct TwoGroups {
    using F = __m256;
    using I = __m256i;
    using Mask = __m256;
    // The intrinsic takes the upper half first, so the arguments are reversed to put low in lanes
    // 0 to 3.
    static F join(Avx2Layer::F low, Avx2Layer::F high) { return _mm256_set_m128(high, low); }
    static I join(Avx2Layer::I low, Avx2Layer::I high) { return _mm256_set_m128i(high, low); }
    static Avx2Layer::F low(F a) { return _mm256_castps256_ps128(a); }
    static Avx2Layer::F high(F a) { return _mm256_extractf128_ps(a, 1); }
    static Avx2Layer::I low(I a) { return _mm256_castsi256_si128(a); }
    static Avx2Layer::I high(I a) { return _mm256_extractf128_si256(a, 1); }
    static I splatIndex(int32_t v) { return _mm256_set1_epi32(v); }
    static I addIndex(I a, I b) { return _mm256_add_epi32(a, b); }
    static Mask noMask() { return _mm256_setzero_ps(); }
    static bool anyLane(Mask m) { return _mm256_movemask_ps(m) != 0; }
    static Mask greater(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static Mask andNot(Mask a, Mask b) { return _mm256_andnot_ps(a, b); }
    static F select(Mask m, F yes, F no) { return _mm256_blendv_ps(no, yes, m); }
    static I selectIndex(Mask m, I yes, I no) {
      return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(no), _mm256_castsi256_ps(yes), m));
    }
  };
};

}  // namespace

// Has external linkage so that other units can call it, while the layer stays private to this one.
void searchGroupsAvx2(const NeighbourSearchJob& job, char* slotScratch, int64_t begin, int64_t end) {
  searchGroupsWith<Avx2Layer>(job, slotScratch, begin, end);
}

// 4 lanes times 12 chains give tiles of 48 rows; changing either number without the shared
// constant stops the build.
static_assert(Avx2Layer::kWidth * Avx2Layer::kChains == kAvx2ShiftTileRows, "shift tile rows");

void searchShiftTilesAvx2(const ShiftSearchJob& job, char* scratch, int64_t begin, int64_t end) {
  searchShiftTilesWith<Avx2Layer>(job, scratch, begin, end);
}

void searchMirrorTilesAvx2(const MirrorSearchJob& job, char* scratch, int64_t begin, int64_t end) {
  searchMirrorTilesWith<Avx2Layer>(job, scratch, begin, end);
}

// The pass is handed on as a run-time argument, so this one instantiation takes whichever pass the
// caller names.
void stripePassAvx2(const MirrorStripeJob& job, StripePass pass, int64_t stripe, int64_t begin, int64_t end) {
  stripePassWith<Avx2Layer>(job, pass, stripe, begin, end);
}

}  // namespace nlstack
