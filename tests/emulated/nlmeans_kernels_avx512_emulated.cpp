// The AVX-512 nonlocal-means kernels, this very source, built over the
// emulated intrinsics in a namespace of their own.
#include "tests/emulated/simde_avx512.h"

#define avx512 avx512_emulated
#include "nlmeans/nlmeans_kernels_avx512.cpp"
