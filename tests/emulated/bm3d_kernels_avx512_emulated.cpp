// The AVX-512 block-matching and collaborative-filter kernels, this very
// source, built over the emulated intrinsics in a namespace of their own.
#include "tests/emulated/simde_avx512.h"

#define avx512 avx512_emulated
#include "bm3d/bm3d_kernels_avx512.cpp"
