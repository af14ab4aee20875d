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

#include "tests/unit/wide_lanes.inl"

constexpr int kMaxWidth = 8;

#include "stackconv/stack_convolve_kernels.inl"

}  // namespace

const KernelSet kernels = {gatherKernelLanesImpl, gatherPixelLanesImpl, scatterColumnsImpl,
                           kLanePixels,           columnQRangesImpl,    scatterSingleColumnsImpl, SimdLevel::Avx512,
                           kMaxBufferedTaps,      true};

}  // namespace nlstack::stackkernels::wide

namespace nlstack::testing {

const stackkernels::KernelSet& wideStackKernels() { return stackkernels::wide::kernels; }

}  // namespace nlstack::testing
