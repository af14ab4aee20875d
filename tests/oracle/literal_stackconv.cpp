// The literal stack convolutions: the oracle for the fast paths.
#include "tests/oracle/literal_stackconv.h"

namespace nlstack::oracle {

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
              const double term = image[s] * filterBank[flippedWeightIndex(b, n, dr, dc, h)];
              out[pix + b * MN] = out[pix + b * MN] + term;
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
              const double term = filterBank[flippedWeightIndex(b, n, dr, dc, h)] * images[pix + b * MN];
              out[s + b * MN] = out[s + b * MN] + term;
            }
          }
        }
      }
    }
  }
}

}  // namespace nlstack::oracle
