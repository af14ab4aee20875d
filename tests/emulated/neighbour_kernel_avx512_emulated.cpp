// The AVX-512 neighbour search kernels, this very source, built over the
// emulated intrinsics under names of their own.
#include "tests/emulated/simde_avx512.h"

#define searchGroupsAvx512 searchGroupsAvx512Emulated
#define searchShiftTilesAvx512 searchShiftTilesAvx512Emulated
#define searchMirrorTilesAvx512 searchMirrorTilesAvx512Emulated
#define stripePassAvx512 stripePassAvx512Emulated
#include "matching/neighbour_kernel_avx512.cpp"
