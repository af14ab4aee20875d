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

#include "tests/unit/wide_lanes.inl"

constexpr int kMaxWidth = 8;

#include "stackconv/stack_filter_grad_kernels.inl"

}  // namespace

const KernelSet kernels = {kMaxWidth, runUnitsImpl, locateWindowsImpl, SimdLevel::Avx512};  // the AVX-512 shape

}  // namespace nlstack::gradkernels::wide

namespace nlstack::testing {

const gradkernels::KernelSet& wideGradKernels() { return gradkernels::wide::kernels; }

}  // namespace nlstack::testing
