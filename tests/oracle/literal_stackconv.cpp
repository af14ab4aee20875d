// The literal stack convolutions: the oracle for the fast paths.
#include "tests/oracle/literal_stackconv.h"

namespace nlstack::oracle {
namespace {

// IEEE 754 leaves open which payload survives when two NaNs meet, and GCC
// commutes + and * freely, so with plain operators the payload would follow
// the optimisation flags. These keep the first operand's NaN (the x86
// destination operand): the product's payload over the running sum's, the
// rule every fast path keeps too.
inline double mulKeepFirst(double a, double b) {
#if defined(__x86_64__)
  __asm__("mulsd %1, %0" : "+x"(a) : "xm"(b));
  return a;
#else
  return a * b;
#endif
}

inline double addKeepFirst(double a, double b) {
#if defined(__x86_64__)
  __asm__("addsd %1, %0" : "+x"(a) : "xm"(b));
  return a;
#else
  return a + b;
#endif
}

}  // namespace

void stackConvolve(const double* image, int32_t M, int32_t N, const double* filterBank, int32_t B,
                   HalfSizes h, const double* stack, double* out) {
  const int64_t L = 2 * int64_t{h.hn} + 1;
  if (L <= 0 || h.hr < 0 || h.hc < 0) return;  // no taps
  const int64_t MN = int64_t{M} * N;
  for (int32_t r = 0; r < M; ++r) {
    for (int32_t c = 0; c < N; ++c) {
      const int64_t pix = r + int64_t{c} * M;
      for (int32_t n = 0; n < L; ++n) {
        const NeighbourPosition q = decodeNeighbourIndex(stack[pix + n * MN], M);
        for (int32_t dr = -h.hr; dr <= h.hr; ++dr) {
          for (int32_t dc = -h.hc; dc <= h.hc; ++dc) {
            const int64_t s = stackSampleIndex(q, dr, dc, M, N);
            for (int32_t b = 0; b < B; ++b) {
              // Product rounded to double before the add; never fused.
              const double term = mulKeepFirst(image[s], filterBank[flippedWeightIndex(b, n, dr, dc, h)]);
              out[pix + b * MN] = addKeepFirst(term, out[pix + b * MN]);
            }
          }
        }
      }
    }
  }
}

void stackConvolveAdjoint(const double* images, const double* filterBank, int32_t B, HalfSizes h,
                          int32_t M, int32_t N, const double* stack, double* out) {
  const int64_t L = 2 * int64_t{h.hn} + 1;
  if (L <= 0 || h.hr < 0 || h.hc < 0) return;  // no taps
  const int64_t MN = int64_t{M} * N;
  // Columns outer, rows inner: pixels in ascending linear index, which fixes
  // the order in which the terms reach each output element.
  for (int32_t c = 0; c < N; ++c) {
    for (int32_t r = 0; r < M; ++r) {
      const int64_t pix = r + int64_t{c} * M;
      for (int32_t n = 0; n < L; ++n) {
        const NeighbourPosition q = decodeNeighbourIndex(stack[pix + n * MN], M);
        for (int32_t dr = -h.hr; dr <= h.hr; ++dr) {
          for (int32_t dc = -h.hc; dc <= h.hc; ++dc) {
            const int64_t s = stackSampleIndex(q, dr, dc, M, N);
            for (int32_t b = 0; b < B; ++b) {
              const double term = mulKeepFirst(filterBank[flippedWeightIndex(b, n, dr, dc, h)], images[pix + b * MN]);
              out[s + b * MN] = addKeepFirst(term, out[s + b * MN]);
            }
          }
        }
      }
    }
  }
}

}  // namespace nlstack::oracle
