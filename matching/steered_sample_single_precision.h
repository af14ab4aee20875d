// The exact single-precision formula of one steered sample: every line is
// one single-precision operation, rounded before the next, and the
// parentheses are the association the results depend on. The scalar sampler
// and the literal stage in tests/oracle both include this header, so the
// rounding of each step is stated once; the AVX2 sampler repeats it lane by
// lane and is checked against it. Portable units only: a unit compiled for
// AVX2 must not instantiate these inline functions.
#pragma once

#include <math.h>

#include <cstdint>
#include <cstring>

#include "matching/sample_steered_patches.h"

namespace nlstack::steered {

// Replicate clamp of a single-precision coordinate; NaN goes to the upper bound.
inline float clampCoordinate(float v, int32_t size) {
  if (v >= 0.0f && v < static_cast<float>(size)) return v;
  if (v < 0.0f) return 0.0f;
  return static_cast<float>(size - 1);
}

// floorf of a clamped coordinate. From 2^24 rows (or columns) on, size - 1 can
// round up to size in single precision; the index then stops at size - 1 so no
// read leaves the image (its weights are 0 there, as for any coordinate >= size).
inline int32_t lowerIndex(float v, int32_t size) {
  const int32_t i = static_cast<int32_t>(::floorf(v));
  return i > size - 1 ? size - 1 : i;
}

// a + b with a as the instruction's first source: when both are NaN, x86
// keeps the first source's payload, and GCC would otherwise feel free to swap
// the operands of a commutative add.
inline float addInOrder(float a, float b) {
#if defined(__x86_64__) && defined(__AVX__)
  float sum;
  __asm__("vaddss %2, %1, %0" : "=x"(sum) : "x"(a), "x"(b));
  return sum;
#elif defined(__x86_64__)
  __asm__("addss %1, %0" : "+x"(a) : "x"(b));
  return a;
#else
  // The same rule spelled out (ARM would prefer a signalling NaN): a NaN
  // operand comes back quieted, the first when both are.
  if (a != a || b != b) {
    uint32_t bits;
    std::memcpy(&bits, a != a ? &a : &b, sizeof bits);
    bits |= uint32_t{1} << 22;
    std::memcpy(&a, &bits, sizeof bits);
    return a;
  }
  return a + b;
#endif
}

// A pixel's steering: the cosine and sine of its angle from the axes, by the
// C library's own cosf and sinf, once per pixel (the build keeps GCC from
// merging them into sincosf, whose last bits may differ).
struct Steering {
  float cosine, sine;
};
inline Steering steeringOf(double orientation) {
  const float t = static_cast<float>(orientation - kAxisAlignedOrientation);
  return Steering{::cosf(t), ::sinf(t)};
}

// The bilinear sample at offset (a, b) of the grid of pixel (r, c), turned
// by `steering`, from the M x N image read in single precision.
inline float steeredSample(const double* image, int32_t M, int32_t N, Steering steering, int32_t r, int32_t c,
                           int64_t a, int64_t b) {
  const float ct = steering.cosine, st = steering.sine;
  const float fr = static_cast<float>(r), fc = static_cast<float>(c);
  const float fa = static_cast<float>(a), fb = static_cast<float>(b);
  const float y = clampCoordinate(((fa * ct) + fr) - (fb * st), M);
  const float x = clampCoordinate((fb * ct) + ((st * fa) + fc), N);
  const int32_t i0 = lowerIndex(y, M);
  const int32_t i1 = i0 + 1 >= M ? M - 1 : i0 + 1;
  const int32_t j0 = lowerIndex(x, N);
  const int32_t j1 = j0 + 1 >= N ? N - 1 : j0 + 1;
  const float wy0 = static_cast<float>(i1) - y;
  const float wy1 = y - static_cast<float>(i0);
  const float wx0 = static_cast<float>(j1) - x;
  const float wx1 = x - static_cast<float>(j0);
  const float t1 = (static_cast<float>(image[i0 + int64_t{j0} * M]) * wy0) * wx0;
  const float t2 = (static_cast<float>(image[i1 + int64_t{j0} * M]) * wy1) * wx0;
  const float t3 = (static_cast<float>(image[i0 + int64_t{j1} * M]) * wy0) * wx1;
  const float t4 = (static_cast<float>(image[i1 + int64_t{j1} * M]) * wy1) * wx1;
  return addInOrder(addInOrder(addInOrder(t1, t2), t3), t4);
}

}  // namespace nlstack::steered
