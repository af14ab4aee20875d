// Which vector instruction set the fast kernels use, chosen per call: the best
// the CPU supports, lowered by NLSTACK_SIMD=portable|avx2|avx512.
#pragma once

namespace nlstack {

enum class SimdLevel { Portable = 0, Avx2 = 1, Avx512 = 2 };

// The best level this CPU (and OS) supports.
SimdLevel cpuSimdLevel();
// cpuSimdLevel() capped by NLSTACK_SIMD; read at every call, on the calling thread.
SimdLevel activeSimdLevel();
const char* simdLevelName(SimdLevel level);

}  // namespace nlstack
