#include "matching/sample_steered_patches.h"

#include <math.h>

#include <cstring>

#include "matching/sample_steered_ranges.h"
#include "runtime/dispatch_record.h"
#include "runtime/parallel.h"
#include "runtime/simd_level.h"

namespace nlstack {
namespace {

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

// Every line below is one single-precision operation, rounded before the next;
// the parentheses are the association the results depend on.
void samplePixel(const double* image, int32_t M, int32_t N, const double* orientation, int32_t pr,
                 int32_t pc, int32_t r, int32_t c, double* patches) {
  const int64_t P = (2 * int64_t{pc} + 1) * (2 * int64_t{pr} + 1);
  const int64_t width = 2 * int64_t{pc} + 1;
  const int64_t pix = r + int64_t{c} * M;
  const float t = static_cast<float>(orientation[pix] - kAxisAlignedOrientation);
  // The C library's own cosf and sinf, once per pixel (the build keeps GCC
  // from merging them into sincosf, whose last bits may differ).
  const float ct = ::cosf(t);
  const float st = ::sinf(t);
  const float fr = static_cast<float>(r);
  const float fc = static_cast<float>(c);
  // 64-bit offsets: a radius of INT32_MAX must not overflow the loop.
  for (int64_t a = -int64_t{pr}; a <= pr; ++a) {
    for (int64_t b = -int64_t{pc}; b <= pc; ++b) {
      const float fa = static_cast<float>(a);
      const float fb = static_cast<float>(b);
      float y = ((fa * ct) + fr) - (fb * st);
      float x = (fb * ct) + ((st * fa) + fc);
      y = clampCoordinate(y, M);
      x = clampCoordinate(x, N);
      const int32_t i0 = lowerIndex(y, M);
      const int32_t i1 = i0 + 1 >= M ? M - 1 : i0 + 1;
      const int32_t j0 = lowerIndex(x, N);
      const int32_t j1 = j0 + 1 >= N ? N - 1 : j0 + 1;
      const float wy0 = static_cast<float>(i1) - y;
      const float wy1 = y - static_cast<float>(i0);
      const float wx0 = static_cast<float>(j1) - x;
      const float wx1 = x - static_cast<float>(j0);
      const float p00 = static_cast<float>(image[i0 + int64_t{j0} * M]);
      const float p10 = static_cast<float>(image[i1 + int64_t{j0} * M]);
      const float p01 = static_cast<float>(image[i0 + int64_t{j1} * M]);
      const float p11 = static_cast<float>(image[i1 + int64_t{j1} * M]);
      const float t1 = (p00 * wy0) * wx0;
      const float t2 = (p10 * wy1) * wx0;
      const float t3 = (p01 * wy0) * wx1;
      const float t4 = (p11 * wy1) * wx1;
      const float v = addInOrder(addInOrder(addInOrder(t1, t2), t3), t4);
      patches[P * pix + (a + pr) * width + (b + pc)] = static_cast<double>(v);
    }
  }
}

}  // namespace

// Each vector depends only on the inputs, so pixels are split into ranges of
// linear indices over threadsForWork(MN x P x 4 corners) threads; cosf and
// sinf are still called once per pixel. With AVX2 (also on AVX-512 CPUs) the column offsets
// of a grid row go in vector lanes. No scratch memory.
void sampleSteeredPatches(const double* image, int32_t M, int32_t N, const double* orientation,
                          int32_t pr, int32_t pc, double* patches) {
  if (M <= 0 || N <= 0 || pr < 0 || pc < 0) return;
  const int64_t MN = int64_t{M} * N;
#if defined(__x86_64__)
  const bool vector = activeSimdLevel() >= SimdLevel::Avx2;
#else
  const bool vector = false;  // only x86-64 builds have vector kernels
#endif
  recordDispatch(DispatchSite::SteeredSampling, vector ? SimdLevel::Avx2 : SimdLevel::Portable);
  const double work = static_cast<double>(MN) * (2.0 * pr + 1) * (2.0 * pc + 1) * 4;
  parallelRanges(threadsForWork(work), MN, [&](int64_t begin, int64_t end) {
#if defined(__x86_64__)
    if (vector) return sampleSteeredRangeAvx2(image, M, N, orientation, pr, pc, begin, end, patches);
#endif
    for (int64_t pix = begin; pix < end; ++pix)
      samplePixel(image, M, N, orientation, pr, pc, static_cast<int32_t>(pix % M),
                  static_cast<int32_t>(pix / M), patches);
  });
}

}  // namespace nlstack
