#include "matching/sample_steered_patches.h"

#include <math.h>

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

}  // namespace

// Every line below is one single-precision operation, rounded before the next;
// the parentheses are the association the results depend on.
void sampleSteeredPatches(const double* image, int32_t M, int32_t N, const double* orientation,
                          int32_t pr, int32_t pc, double* patches) {
  // A negative radius leaves the offset range empty: nothing is written.
  if (pr < 0 || pc < 0) return;
  const int64_t P = (2 * int64_t{pc} + 1) * (2 * int64_t{pr} + 1);
  const int64_t width = 2 * int64_t{pc} + 1;
  for (int32_t r = 0; r < M; ++r) {
    for (int32_t c = 0; c < N; ++c) {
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
          const float v = ((t1 + t2) + t3) + t4;
          patches[P * pix + (a + pr) * width + (b + pc)] = static_cast<double>(v);
        }
      }
    }
  }
}

}  // namespace nlstack
