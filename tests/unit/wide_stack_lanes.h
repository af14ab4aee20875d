// The stack-convolution and filter-gradient kernels at the AVX-512 shape (8
// doubles a vector), over plain arrays, so that their logic at that width
// runs on any machine.
#pragma once

#include "stackconv/stack_convolve_kernels.h"
#include "stackconv/stack_filter_grad_kernels.h"

namespace nlstack::testing {

const stackkernels::KernelSet& wideStackKernels();
const gradkernels::KernelSet& wideGradKernels();

}  // namespace nlstack::testing
