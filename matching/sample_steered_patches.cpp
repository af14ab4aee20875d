#include "matching/sample_steered_patches.h"

#include "matching/sample_steered_ranges.h"
#include "matching/steered_sample_single_precision.h"
#include "runtime/dispatch_record.h"
#include "runtime/parallel.h"
#include "runtime/simd_level.h"

namespace nlstack {
namespace {

void samplePixel(const double* image, int32_t M, int32_t N, const double* orientation, int32_t pr,
                 int32_t pc, int32_t r, int32_t c, double* patches) {
  const int64_t width = 2 * int64_t{pc} + 1;
  const int64_t pix = r + int64_t{c} * M;
  const steered::Steering steering = steered::steeringOf(orientation[pix]);
  double* column = patches + width * (2 * int64_t{pr} + 1) * pix;
  // 64-bit offsets: a radius of INT32_MAX must not overflow the loop.
  for (int64_t a = -int64_t{pr}; a <= pr; ++a)
    for (int64_t b = -int64_t{pc}; b <= pc; ++b)
      column[(a + pr) * width + (b + pc)] =
          static_cast<double>(steered::steeredSample(image, M, N, steering, r, c, a, b));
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
