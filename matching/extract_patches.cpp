#include "matching/extract_patches.h"

#include "runtime/parallel.h"

namespace nlstack {
namespace {

// The vectors of pixels [begin, end) in linear order. Along a row offset the
// samples left of column 0 and right of column N-1 are zeros and the rest a
// run of image values M apart, so the inside test runs once per run.
void extractRange(const double* image, int32_t M, int32_t N, int32_t pr, int32_t pc, int64_t P,
                  double* patches, int64_t begin, int64_t end) {
  for (int64_t pix = begin; pix < end; ++pix) {
    const int64_t r = pix % M;
    const int64_t c = pix / M;
    double* out = patches + P * pix;
    // Radii are negated in 64 bits: -INT32_MIN does not fit 32.
    for (int64_t a = -int64_t{pr}; a <= pr; ++a) {
      const int64_t rr = r + a;
      const bool rowInside = rr >= 0 && rr < M;
      const int64_t bFirst = rowInside ? (c - pc < 0 ? -c : -int64_t{pc}) : int64_t{pc} + 1;
      const int64_t bEnd = rowInside ? (c + pc >= N ? N - c : int64_t{pc} + 1) : int64_t{pc} + 1;
      int64_t b = -int64_t{pc};
      for (; b < bFirst; ++b) *out++ = 0.0;
      for (; b < bEnd; ++b) *out++ = image[rr + (c + b) * M];
      for (; b <= pc; ++b) *out++ = 0.0;
    }
  }
}

}  // namespace

// Each vector depends only on the image, so pixels are split into ranges over
// threadsForWork(MN x P) threads with the same result. No scratch memory.
void extractPatches(const double* image, int32_t M, int32_t N, int32_t pr, int32_t pc, int32_t P,
                    double* patches) {
  if (M <= 0 || N <= 0 || pr < 0 || pc < 0) return;
  const int64_t MN = int64_t{M} * N;
  parallelRanges(threadsForWork(static_cast<double>(MN) * P), MN, [&](int64_t begin, int64_t end) {
    extractRange(image, M, N, pr, pc, P, patches, begin, end);
  });
}

}  // namespace nlstack
