// The kernel templates instantiated as in the AVX-512 unit (widest lane 8),
// each lane one scalar IEEE operation that keeps the first operand's NaN
// payload, as the vector instructions do.
#include "wide_stack_lanes.h"

#include <cstdint>

namespace nlstack::stackkernels::wide {
namespace {

template <int W>
struct Lane;

#include "stackconv/stack_convolve_lane_scalar.inl"

// W > 1 lanes, each the scalar lane's operation.
template <int W>
struct Lane {
  struct V {
    double v[W];
  };
  static V load(const double* p) {
    V r;
    for (int l = 0; l < W; ++l) r.v[l] = p[l];
    return r;
  }
  static void store(double* p, V a) {
    for (int l = 0; l < W; ++l) p[l] = a.v[l];
  }
  static V splat(double x) {
    V r;
    for (int l = 0; l < W; ++l) r.v[l] = x;
    return r;
  }
  static V mul(V a, V b) {
    for (int l = 0; l < W; ++l) a.v[l] = Lane<1>::mul(a.v[l], b.v[l]);
    return a;
  }
  static V add(V a, V b) {
    for (int l = 0; l < W; ++l) a.v[l] = Lane<1>::add(a.v[l], b.v[l]);
    return a;
  }
  static V gather(const double* base, const int32_t* a, const int32_t* b) {
    V r;
    for (int l = 0; l < W; ++l) r.v[l] = base[a[l] + b[l]];
    return r;
  }
};

constexpr int kMaxWidth = 8;

#include "stackconv/stack_convolve_kernels.inl"

}  // namespace

const KernelSet kernels = {gatherKernelLanesImpl, gatherPixelLanesImpl, scatterColumnsImpl,
                           kLanePixels,           columnQRangesImpl,    scatterSingleColumnsImpl, SimdLevel::Avx512};

}  // namespace nlstack::stackkernels::wide

namespace nlstack::testing {

const stackkernels::KernelSet& wideStackKernels() { return stackkernels::wide::kernels; }

}  // namespace nlstack::testing
