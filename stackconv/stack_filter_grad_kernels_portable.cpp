// The filter-gradient kernels without vector instructions, and the literal
// loops for calls too large for the fast path's scratch.
#include <cstdint>

#include "stackconv/stack_filter_grad_kernels.h"
#include "stackconv/stack_geometry.h"

namespace nlstack::gradkernels {

namespace portable {
namespace {

template <int W>
struct Lane;

#include "stackconv/stack_convolve_lane_scalar.inl"

constexpr int kMaxWidth = 1;

#include "stackconv/stack_filter_grad_kernels.inl"

}  // namespace

extern const KernelSet kernels = {kMaxWidth, runUnitsImpl, locateWindowsImpl, SimdLevel::Portable};

void literalFilterGrad(const Geometry& g, const double* image, const double* images, const double* stack,
                       double* out) {
  using L = Lane<1>;
  const HalfSizes h{g.hr, g.hc, static_cast<int32_t>((g.L - 1) / 2)};
  // Pixels outermost: every (weight, kernel) sum takes its pixels in order.
  for (int64_t pix = 0; pix < g.MN; ++pix) {
    for (int32_t n = 0; n < g.L; ++n) {
      const NeighbourPosition q = decodeNeighbourIndex(stack[pix + n * g.MN], g.M);
      for (int32_t dr = -h.hr; dr <= h.hr; ++dr) {
        for (int32_t dc = -h.hc; dc <= h.hc; ++dc) {
          const double sample = image[stackSampleIndex(q, dr, dc, g.M, g.N)];
          for (int32_t b = 0; b < g.B; ++b) {
            // flippedWeightIndex counts kernel b's weights from b*Kl, as out does.
            double& sum = out[flippedWeightIndex(b, n, dr, dc, h)];
            sum = L::add(L::mul(sample, images[pix + b * g.MN]), sum);
          }
        }
      }
    }
  }
}

}  // namespace portable
}  // namespace nlstack::gradkernels
