// The filter-gradient kernel templates instantiated as in the AVX-512 unit
// (widest lane 8), each lane one scalar IEEE operation that keeps the first
// operand's NaN payload, as the vector instructions do.
#include <cstdint>

#include "wide_stack_lanes.h"

namespace nlstack::gradkernels::wide {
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
};

constexpr int kMaxWidth = 8;

#include "stackconv/stack_filter_grad_kernels.inl"

}  // namespace

const KernelSet kernels = {kMaxWidth, runUnitsImpl, locateWindowsImpl, SimdLevel::Avx512};  // the AVX-512 shape

}  // namespace nlstack::gradkernels::wide

namespace nlstack::testing {

const gradkernels::KernelSet& wideGradKernels() { return gradkernels::wide::kernels; }

}  // namespace nlstack::testing
