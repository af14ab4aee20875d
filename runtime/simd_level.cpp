#include "runtime/simd_level.h"

#include <cstdlib>
#include <cstring>

namespace nlstack {

// Vector kernels exist for x86-64 only; every other processor runs the
// portable ones.
SimdLevel cpuSimdLevel() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  // AVX-512 kernels use F, DQ, BW and VL instructions.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
    return SimdLevel::Avx512;
  if (__builtin_cpu_supports("avx2")) return SimdLevel::Avx2;
#endif
  return SimdLevel::Portable;
}

SimdLevel activeSimdLevel() {
  SimdLevel level = cpuSimdLevel();
  const char* forced = std::getenv("NLSTACK_SIMD");
  if (forced == nullptr) return level;
  SimdLevel cap = level;
  if (std::strcmp(forced, "portable") == 0) cap = SimdLevel::Portable;
  else if (std::strcmp(forced, "avx2") == 0) cap = SimdLevel::Avx2;
  else if (std::strcmp(forced, "avx512") == 0) cap = SimdLevel::Avx512;
  return cap < level ? cap : level;
}

const char* simdLevelName(SimdLevel level) {
  switch (level) {
    case SimdLevel::Portable: return "portable";
    case SimdLevel::Avx2: return "avx2";
    case SimdLevel::Avx512: return "avx512";
  }
  return "portable";
}

}  // namespace nlstack
