// The AVX-512 scan of clamped windows, this very source, built over the
// emulated intrinsics under a name of its own.
#include "tests/emulated/simde_avx512.h"

#define scanClampedGroupsAvx512 scanClampedGroupsAvx512Emulated
#include "matching/clamped_window_avx512.cpp"
