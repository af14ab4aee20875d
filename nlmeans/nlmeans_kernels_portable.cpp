// The nonlocal-means kernels without vector instructions.
#include <cstdint>

#include "nlmeans/nlmeans_kernels.h"

namespace nlstack::nlmeanskernels::portable {
namespace {

template <int W>
struct Lane;

#include "nlmeans/nlmeans_lane_scalar.inl"

constexpr int kWidth = 1;

#include "nlmeans/nlmeans_kernels.inl"
#include "nlmeans/nlmeans_risk_kernels.inl"
#include "nlmeans/nlmeans_volume_kernels.inl"

}  // namespace

// Filled by position, so the order must follow KernelSet's fields. The functions sit in an unnamed
// namespace, which lets the other instruction sets' units use the same names without a clash at
// link time.
extern const KernelSet kernels = {denoiseTilesWidest, tileDistancesWidest, expNegativeWidest, addRiskTermsWidest,
                                  SimdLevel::Portable, denoiseVolumeTilesWidest};

}  // namespace nlstack::nlmeanskernels::portable
