// The neighbour search on AVX-512: 8 pixels per vector of doubles, 16
// candidates in flight, slot updates under mask registers. Compiled with
// -mavx512f/dq/bw/vl -mno-fma; runs only when the CPU has them. (The zero-
// masked conversions are the plain ones; GCC 12 warns on the plain forms.)
#include <immintrin.h>

#include <cstdint>

#include "matching/neighbour_kernel_template.h"
#include "matching/neighbour_shift_template.h"
#include "matching/neighbour_mirror_template.h"

namespace nlstack {
namespace {

// Supplies the vector operations that the shared kernel templates are instantiated with, and
// exports those instantiations as plain functions. Pixel data flows as doubles: a run is loaded,
// permuted or gathered, subtracted and squared, while each chain's sum stays in singles and is
// widened, added to and narrowed at every step. Distances and indices are then filed through
// masks, eight lanes at a time or sixteen through the nested layer. The layer holds no state, so
// the work depends only on the arguments.
struct Avx512Layer {
  static constexpr int kWidth = 8;
  // The group search spreads these over its tile of 4 groups, so 16 chains give 4 candidate rows
  // per chunk; the count must stay a multiple of 4.
  static constexpr int kChains = 16;
  // With ws = 10, an interior tile spans 24 columns and 528 / 24 = 22 rows fit, so the 21-row
  // window takes one block. With ws = 11 it spans 26 columns, 20 rows fit, and the 23 rows split
  // into 20 and 3.
  static constexpr int64_t kBlockEntries = 528;
  using D = __m512d;
  using F = __m256;
  using I = __m256i;
  using Mask = __mmask8;

  static D load(const double* p) { return _mm512_loadu_pd(p); }
  // Indices count doubles, not bytes, and are signed 32-bit, so pixel * P must fit that range.
  static D gather(const double* base, I index) {
    return _mm512_mask_i32gather_pd(_mm512_setzero_pd(), 0xFF, index, base, 8);
  }
  // Lane l of a permuted run takes element lanes[l] of the loaded run.
  using Lanes = __m512i;
  // The double permute reads 64-bit lane numbers, hence the widening. With M = 100, the band at
  // row 96 loads rows 92..99 and uses offsets 4, 5, 6, 7, 7, 7, 7, 7.
  static Lanes lanes(I offset) { return _mm512_maskz_cvtepu32_epi64(0xFF, offset); }
  static D permute(D v, Lanes l) { return _mm512_maskz_permutexvar_pd(0xFF, l, v); }
  static D sub(D a, D b) { return _mm512_sub_pd(a, b); }
  static D mul(D a, D b) { return _mm512_mul_pd(a, b); }
  static D add(D a, D b) { return _mm512_add_pd(a, b); }
  static D widen(F a) { return _mm512_maskz_cvtps_pd(0xFF, a); }
  static F narrow(D a) { return _mm512_maskz_cvtpd_ps(0xFF, a); }

  static F zeroF() { return _mm256_setzero_ps(); }
  static F splatF(float v) { return _mm256_set1_ps(v); }
  static F loadF(const float* p) { return _mm256_loadu_ps(p); }
  static void storeF(float* p, F a) { _mm256_storeu_ps(p, a); }
  static I loadIndex(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static I splatIndex(int32_t v) { return _mm256_set1_epi32(v); }
  static I addIndex(I a, I b) { return _mm256_add_epi32(a, b); }
  static I mulIndex(I a, I b) { return _mm256_mullo_epi32(a, b); }
  static I laneNumbers() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
  static void storeIndex(int32_t* p, I a) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a); }

  static Mask noMask() { return 0; }
  static bool anyLane(Mask m) { return m != 0; }
  static Mask greater(F a, F b) { return _mm256_cmp_ps_mask(a, b, _CMP_GT_OQ); }
  // The first operand is the inverted one. Slots 2, 5, 9 against distance 4 compare 0, 1, 1, and
  // removing the previous slot's result leaves 0, 1, 0: only the 5 is replaced.
  static Mask andNot(Mask a, Mask b) { return static_cast<Mask>(~a & b); }
  // The blend takes its last operand where the bit is set, so yes and no are passed in swapped
  // order.
  static F select(Mask m, F yes, F no) { return _mm256_mask_blend_ps(m, no, yes); }
  static I selectIndex(Mask m, I yes, I no) { return _mm256_mask_blend_epi32(m, no, yes); }

  // Two groups side by side, for filing: 16 pixels per vector of singles.
  // Halves are moved by the masked inserts and extracts, for the same
  // reason as the conversions above.
  struct TwoGroups {
    using F = __m512;
    using I = __m512i;
    using Mask = __mmask16;
    // The low group must occupy lanes 0..7, because low() and high() return the halves to their
    // own groups' slots by position.
    static F join(Avx512Layer::F low, Avx512Layer::F high) {
      return _mm512_castpd_ps(
          _mm512_maskz_insertf64x4(0xFF, _mm512_maskz_insertf64x4(0xFF, _mm512_setzero_pd(), _mm256_castps_pd(low), 0),
                                   _mm256_castps_pd(high), 1));
    }
    static I join(Avx512Layer::I low, Avx512Layer::I high) {
      return _mm512_maskz_inserti64x4(0xFF, _mm512_maskz_inserti64x4(0xFF, _mm512_setzero_si512(), low, 0), high, 1);
    }
    static Avx512Layer::F low(F a) { return _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(a), 0)); }
    static Avx512Layer::F high(F a) { return _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(a), 1)); }
    static Avx512Layer::I low(I a) { return _mm512_maskz_extracti64x4_epi64(0xF, a, 0); }
    static Avx512Layer::I high(I a) { return _mm512_maskz_extracti64x4_epi64(0xF, a, 1); }
    static I splatIndex(int32_t v) { return _mm512_set1_epi32(v); }
    static I addIndex(I a, I b) { return _mm512_add_epi32(a, b); }
    static Mask noMask() { return 0; }
    static bool anyLane(Mask m) { return m != 0; }
    // Equality yields false, so a tied candidate leaves the earlier one in its slot.
    static Mask greater(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
    static Mask andNot(Mask a, Mask b) { return static_cast<Mask>(~a & b); }
    static F select(Mask m, F yes, F no) { return _mm512_mask_blend_ps(m, no, yes); }
    static I selectIndex(Mask m, I yes, I no) { return _mm512_mask_blend_epi32(m, no, yes); }
  };
};

}  // namespace

void searchGroupsAvx512(const NeighbourSearchJob& job, char* slotScratch, int64_t begin, int64_t end) {
  searchGroupsWith<Avx512Layer>(job, slotScratch, begin, end);
}

static_assert(Avx512Layer::kWidth * Avx512Layer::kChains == kAvx512ShiftTileRows, "shift tile rows");

void searchShiftTilesAvx512(const ShiftSearchJob& job, char* scratch, int64_t begin, int64_t end) {
  searchShiftTilesWith<Avx512Layer>(job, scratch, begin, end);
}

void searchMirrorTilesAvx512(const MirrorSearchJob& job, char* scratch, int64_t begin, int64_t end) {
  searchMirrorTilesWith<Avx512Layer>(job, scratch, begin, end);
}

void stripePassAvx512(const MirrorStripeJob& job, StripePass pass, int64_t stripe, int64_t begin, int64_t end) {
  stripePassWith<Avx512Layer>(job, pass, stripe, begin, end);
}

}  // namespace nlstack
