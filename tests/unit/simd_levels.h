// The vector levels the bit-exact tests run: every level up to the CPU's
// own (an AVX-512 machine runs its real kernels), and the AVX-512 kernels
// emulated over SIMD Everywhere where the test binary has them, so that
// their intrinsics run on AVX2 machines too.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "runtime/simd_level.h"
#include "test_support.h"

#if defined(NLSTACK_HAVE_EMULATED_AVX512)
#include "tests/emulated/emulated_kernels.h"
#endif

namespace nlstack::testing {

struct TestLevel {
  SimdLevel simd;
  bool emulated;
  std::string name() const { return emulated ? "emulated avx512" : simdLevelName(simd); }
};

inline std::vector<TestLevel> testLevels() {
  std::vector<TestLevel> levels;
  for (SimdLevel level : {SimdLevel::Portable, SimdLevel::Avx2, SimdLevel::Avx512})
    if (level <= cpuSimdLevel()) levels.push_back({level, false});
#if defined(NLSTACK_HAVE_EMULATED_AVX512)
  if (emulated::avx512Runs()) levels.push_back({SimdLevel::Avx512, true});
#endif
  return levels;
}

// Selects a level for one scope: NLSTACK_SIMD, and for the emulated level
// the emulated kernels in place of the searches' and convolutions' own (the
// other stages run as on an AVX-512 machine, capped by this CPU).
class ScopedLevel {
 public:
  explicit ScopedLevel(const TestLevel& level) : simd_("NLSTACK_SIMD", simdLevelName(level.simd)) {
#if defined(NLSTACK_HAVE_EMULATED_AVX512)
    if (level.emulated) emulated_ = std::make_unique<emulated::ScopedEmulatedAvx512>();
#endif
  }

 private:
  ScopedEnv simd_;
#if defined(NLSTACK_HAVE_EMULATED_AVX512)
  std::unique_ptr<emulated::ScopedEmulatedAvx512> emulated_;
#endif
};

// Runs check() at every test level on 1, 3 and 7 threads, each run traced
// as `what`, level and threads, the embedded host reset after each.
template <typename Check>
void atEveryLevelAndThreadCount(const std::string& what, Check check) {
  for (const TestLevel& level : testLevels())
    for (const char* threads : {"1", "3", "7"}) {
      SCOPED_TRACE(what + ", " + level.name() + ", " + threads + " threads");
      ScopedLevel scoped(level);
      ScopedEnv env("NLSTACK_THREADS", threads);
      check();
      embedded::resetHost();
    }
}

}  // namespace nlstack::testing
