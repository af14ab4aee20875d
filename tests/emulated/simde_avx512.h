// The AVX-512 intrinsics our kernels use, emulated by SIMD Everywhere on top
// of the AVX2 this unit is compiled for, plus the few Debian's SIMDe (0.7.4)
// lacks, written lane by lane with the instruction's result. Included first
// by the emulated kernel units only; never by module code.
#pragma once

#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>

#include <cstdint>
#include <cstring>

// Tells the kernel units to use their emulated forms where the real ones
// pin operands with inline assembly on 512-bit registers.
#define NLSTACK_EMULATED_AVX512 1

// Internal to each unit: compiled for AVX2, nothing here may be shared with
// code that runs on any CPU.
namespace nlstack::emulated {
namespace {

struct Doubles8 {
  double v[8];
};
struct Floats8 {
  float v[8];
};
struct Ints8 {
  int32_t v[8];
};

inline Doubles8 lanesOf(simde__m512d a) {
  Doubles8 r;
  simde_mm512_storeu_pd(r.v, a);
  return r;
}
inline Ints8 lanesOf(simde__m256i a) {
  Ints8 r;
  simde_mm256_storeu_si256(reinterpret_cast<simde__m256i*>(r.v), a);
  return r;
}
inline Floats8 lanesOf(simde__m256 a) {
  Floats8 r;
  simde_mm256_storeu_ps(r.v, a);
  return r;
}

// vgatherdpd: lane l loads base + index[l]*scale bytes where mask bit l is
// set, and keeps src's lane otherwise.
inline simde__m512d maskI32GatherPd(simde__m512d src, simde__mmask8 k, simde__m256i index, const void* base,
                                    int scale) {
  Doubles8 r = lanesOf(src);
  const Ints8 at = lanesOf(index);
  for (int l = 0; l < 8; ++l)
    if ((k >> l) & 1)
      std::memcpy(&r.v[l], static_cast<const char*>(base) + int64_t{at.v[l]} * scale, sizeof(double));
  return simde_mm512_loadu_pd(r.v);
}

// vpmovzxdq under a zeroing mask.
inline simde__m512i maskzCvtepu32Epi64(simde__mmask8 k, simde__m256i a) {
  const Ints8 in = lanesOf(a);
  uint64_t r[8];
  for (int l = 0; l < 8; ++l) r[l] = (k >> l) & 1 ? uint64_t{static_cast<uint32_t>(in.v[l])} : 0;
  return simde_mm512_loadu_si512(r);
}

// vcvtps2pd under a zeroing mask: exact.
inline simde__m512d maskzCvtpsPd(simde__mmask8 k, simde__m256 a) {
  const Floats8 in = lanesOf(a);
  Doubles8 r;
  for (int l = 0; l < 8; ++l) r.v[l] = (k >> l) & 1 ? static_cast<double>(in.v[l]) : 0.0;
  return simde_mm512_loadu_pd(r.v);
}

// vcvtpd2ps under a zeroing mask: each lane rounded as cvtsd2ss rounds it
// (current rounding mode, NaN quieted with its payload's upper bits).
inline simde__m256 maskzCvtpdPs(simde__mmask8 k, simde__m512d a) {
  const Doubles8 in = lanesOf(a);
  Floats8 r;
  for (int l = 0; l < 8; ++l) r.v[l] = (k >> l) & 1 ? static_cast<float>(in.v[l]) : 0.0f;
  return simde_mm256_loadu_ps(r.v);
}

}  // namespace
}  // namespace nlstack::emulated

// Ours replace whatever the compiler's headers define under these names
// (clang's are macros for the real instructions).
#undef _mm512_mask_i32gather_pd
#undef _mm512_i32gather_pd
#undef _mm512_maskz_cvtepu32_epi64
#undef _mm512_maskz_cvtps_pd
#undef _mm512_maskz_cvtpd_ps
#define _mm512_mask_i32gather_pd(src, k, index, base, scale) \
  ::nlstack::emulated::maskI32GatherPd((src), (k), (index), (base), (scale))
#define _mm512_i32gather_pd(index, base, scale) \
  ::nlstack::emulated::maskI32GatherPd(simde_mm512_setzero_pd(), 0xFF, (index), (base), (scale))
#define _mm512_maskz_cvtepu32_epi64(k, a) ::nlstack::emulated::maskzCvtepu32Epi64((k), (a))
#define _mm512_maskz_cvtps_pd(k, a) ::nlstack::emulated::maskzCvtpsPd((k), (a))
#define _mm512_maskz_cvtpd_ps(k, a) ::nlstack::emulated::maskzCvtpdPs((k), (a))
// Emulated, but without its native name in this SIMDe.
#undef _mm512_shuffle_f64x2
#define _mm512_shuffle_f64x2(a, b, imm8) simde_mm512_shuffle_f64x2((a), (b), (imm8))
