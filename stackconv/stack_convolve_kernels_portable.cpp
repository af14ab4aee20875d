// The stack-convolution kernels without vector instructions, and the table of
// kernel sets the dispatch chooses from.
#include <cstdint>

#include "stackconv/stack_convolve_kernels.h"
#include "stackconv/stack_geometry.h"

namespace nlstack::stackkernels {

namespace portable {
namespace {

template <int W>
struct Lane;

#include "stackconv/stack_convolve_lane_scalar.inl"

constexpr int kMaxWidth = 1;

#include "stackconv/stack_convolve_kernels.inl"

}  // namespace

extern const KernelSet kernels = {gatherKernelLanesImpl, gatherPixelLanesImpl, scatterColumnsImpl, kLanePixels, columnQRangesImpl,
                                   scatterSingleColumnsImpl, SimdLevel::Portable};

// Adds into out instead of assigning, so out must hold zeros on entry. Each pixel writes only its
// own B elements, so the order of pixels does not affect the result; the order of (n, dr, dc)
// does, through rounding.
void literalGather(const Geometry& g, const double* image, const double* filterBank, const double* stack,
                   double* out) {
  using L = Lane<1>;
  // Recovers hn from L = 2*hn + 1, so L = 9 gives 4.
  const HalfSizes h{g.hr, g.hc, static_cast<int32_t>((g.L - 1) / 2)};
  for (int32_t r = 0; r < g.M; ++r) {
    for (int32_t c = 0; c < g.N; ++c) {
      // Images are column-major: with M = 5, r = 2 and c = 3 give pix 17. Widening c first keeps
      // the product in 64 bits.
      const int64_t pix = r + int64_t{c} * g.M;
      for (int32_t n = 0; n < g.L; ++n) {
        const NeighbourPosition q = decodeNeighbourIndex(stack[pix + n * g.MN], g.M);
        for (int32_t dr = -h.hr; dr <= h.hr; ++dr) {
          for (int32_t dc = -h.hc; dc <= h.hc; ++dc) {
            const int64_t s = stackSampleIndex(q, dr, dc, g.M, g.N);
            for (int32_t b = 0; b < g.B; ++b) {
              // The sample is the first operand here, while literalScatter puts the weight first.
              const double term = L::mul(image[s], filterBank[flippedWeightIndex(b, n, dr, dc, h)]);
              out[pix + b * g.MN] = L::add(term, out[pix + b * g.MN]);
            }
          }
        }
      }
    }
  }
}

// Different pixels can add to the same output element, so pix must ascend in the outermost loop:
// another order, or a split by pixels, would change the rounding or race on out.
void literalScatter(const Geometry& g, const double* images, const double* filterBank, const double* stack,
                    double* out) {
  using L = Lane<1>;
  const HalfSizes h{g.hr, g.hc, static_cast<int32_t>((g.L - 1) / 2)};
  for (int64_t pix = 0; pix < g.MN; ++pix) {
    for (int32_t n = 0; n < g.L; ++n) {
      const NeighbourPosition q = decodeNeighbourIndex(stack[pix + n * g.MN], g.M);
      for (int32_t dr = -h.hr; dr <= h.hr; ++dr) {
        for (int32_t dc = -h.hc; dc <= h.hc; ++dc) {
          const int64_t s = stackSampleIndex(q, dr, dc, g.M, g.N);
          for (int32_t b = 0; b < g.B; ++b) {
            const double term = L::mul(filterBank[flippedWeightIndex(b, n, dr, dc, h)], images[pix + b * g.MN]);
            // s depends on the stack, but b*MN keeps each kernel's terms inside its own output
            // image.
            out[s + b * g.MN] = L::add(term, out[s + b * g.MN]);
          }
        }
      }
    }
  }
}

}  // namespace portable
}  // namespace nlstack::stackkernels
