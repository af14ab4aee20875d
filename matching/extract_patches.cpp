#include "matching/extract_patches.h"

namespace nlstack {

void extractPatches(const double* image, int32_t M, int32_t N, int32_t pr, int32_t pc, int32_t P,
                    double* patches) {
  const int64_t width = 2 * int64_t{pc} + 1;
  for (int32_t r = 0; r < M; ++r) {
    for (int32_t c = 0; c < N; ++c) {
      const int64_t pix = r + int64_t{c} * M;
      double* vector = patches + int64_t{P} * pix;
      // Negated in 64 bits: a radius of INT32_MIN (a NaN filter size) must
      // give an empty range, not overflow into one out-of-bounds pass.
      for (int64_t a = -int64_t{pr}; a <= pr; ++a) {
        for (int64_t b = -int64_t{pc}; b <= pc; ++b) {
          const int64_t rr = r + a;
          const int64_t cc = c + b;
          const bool inside = rr >= 0 && rr < M && cc >= 0 && cc < N;
          // Zero padding, not the replicate clamp: outside samples are 0.0.
          vector[(a + pr) * width + (b + pc)] = inside ? image[rr + cc * M] : 0.0;
        }
      }
    }
  }
}

}  // namespace nlstack
