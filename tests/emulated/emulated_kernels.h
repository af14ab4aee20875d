// The AVX-512 kernels of the neighbour search and of the stack convolutions,
// compiled from their own sources over SIMD Everywhere so that they run on
// any CPU with AVX2: a test-only library (tests/emulated), for the unit tests
// and the fuzzers.
#pragma once

#include "matching/neighbour_kernels.h"
#include "bm3d/bm3d_kernels.h"
#include "nlmeans/nlmeans_kernels.h"
#include "stackconv/stack_convolve_kernels.h"
#include "stackconv/stack_filter_grad_kernels.h"

namespace nlstack::emulated {

const SearchKernels& avx512SearchKernels();
const stackkernels::KernelSet& avx512StackKernels();
const gradkernels::KernelSet& avx512GradKernels();
const nlmeanskernels::KernelSet& avx512NlmeansKernels();
const bm3dkernels::KernelSet& avx512Bm3dKernels();

// The library is compiled for AVX2: the emulated kernels need it to run.
bool avx512Runs();

// While alive, every search, stack convolution, filter gradient and nonlocal
// means on any thread runs the emulated AVX-512 kernels (through the dispatch's test hooks); set and
// cleared on the calling thread between calls.
class ScopedEmulatedAvx512 {
 public:
  ScopedEmulatedAvx512();
  ~ScopedEmulatedAvx512();
  ScopedEmulatedAvx512(const ScopedEmulatedAvx512&) = delete;
  ScopedEmulatedAvx512& operator=(const ScopedEmulatedAvx512&) = delete;
};

// Sets or clears the hooks, for callers that pick the level per input.
void useEmulatedAvx512(bool on);

}  // namespace nlstack::emulated
