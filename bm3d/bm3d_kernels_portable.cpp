// The block-matching and collaborative-filter kernels without vector instructions.
#include <cstdint>

#include "bm3d/bm3d_kernels.h"

namespace nlstack::bm3dkernels::portable {
namespace {

template <int W>
struct Lane;

#include "bm3d/bm3d_lane_scalar.inl"

constexpr int kWidth = 1;

#include "bm3d/bm3d_kernels.inl"

}  // namespace

extern const KernelSet kernels = {rectDistancesWidest, rowTransformsWidest, filterGroupWidest, SimdLevel::Portable};

}  // namespace nlstack::bm3dkernels::portable
