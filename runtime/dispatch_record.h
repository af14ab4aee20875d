// Which kernel set each dispatch site last started on this thread, so a test
// can tell that NLSTACK_SIMD chose the kernels it names. Written on the
// calling thread just before the kernels start (one store, no host call, no
// effect on any result); thread-local, so calls on other threads never mix in.
#pragma once

#include "runtime/simd_level.h"

namespace nlstack {

enum class DispatchSite {
  SteeredSampling,  // tiltseek's sampler
  GeneralSearch,    // the neighbour search over the patch matrix
  ShiftSearch,      // peerseek's search from the image, shift by shift
  StackGather,      // stackgather's convolution kernels
  StackScatter,     // stackscatter's convolution kernels
  FilterGrad,       // stackfiltergrad's kernels
  Nlmeans,          // nlmeans's kernels
  Bm3d,             // bm3d's kernels
};
constexpr int kDispatchSites = 8;

void recordDispatch(DispatchSite site, SimdLevel level);
// Forgets every site.
void clearDispatchRecord();
// True, with the level, when the site has started kernels on this thread
// since the last clearDispatchRecord().
bool lastDispatch(DispatchSite site, SimdLevel* level);

}  // namespace nlstack
