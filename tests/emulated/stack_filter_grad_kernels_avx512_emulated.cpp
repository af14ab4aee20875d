// The AVX-512 filter-gradient kernels, this very source, built over the
// emulated intrinsics in a namespace of their own.
#include "tests/emulated/simde_avx512.h"

#define avx512 avx512_emulated
#include "stackconv/stack_filter_grad_kernels_avx512.cpp"
