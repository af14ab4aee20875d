// Shared helpers for the unit tests: calling entries through the embedded
// host and comparing doubles bit for bit.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/embedded/embedded_host.h"
#include "host/module_entries.h"
#include "runtime/simd_level.h"

namespace nlstack::testing {

inline uint64_t bitsOf(double v) {
  uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

// Index of the first element whose bits differ, or -1 when all agree.
inline int64_t firstBitDifference(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return static_cast<int64_t>(a.size() < b.size() ? a.size() : b.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    if (bitsOf(a[i]) != bitsOf(b[i])) return static_cast<int64_t>(i);
  return -1;
}

#define EXPECT_SAME_BITS(expected, actual)                                                           \
  do {                                                                                               \
    const int64_t nlstackAt = ::nlstack::testing::firstBitDifference((expected), (actual));          \
    EXPECT_EQ(nlstackAt, -1) << "first difference at element " << nlstackAt << ": expected "         \
                             << ((expected).size() > static_cast<std::size_t>(nlstackAt) ? (expected)[nlstackAt] : 0.0) \
                             << ", got "                                                             \
                             << ((actual).size() > static_cast<std::size_t>(nlstackAt) ? (actual)[nlstackAt] : 0.0); \
  } while (0)

// Sets an environment variable (NLSTACK_SIMD, NLSTACK_THREADS) for one scope
// and restores the old value.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (hadOld_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  bool hadOld_ = false;
  std::string old_;
};

// Every level this CPU runs, so an AVX-512 machine runs all three; only
// x86-64 builds have vector levels.
inline std::vector<SimdLevel> supportedLevels() {
#if defined(__x86_64__)
  const SimdLevel built[] = {SimdLevel::Portable, SimdLevel::Avx2, SimdLevel::Avx512};
#else
  const SimdLevel built[] = {SimdLevel::Portable};
#endif
  std::vector<SimdLevel> levels;
  for (SimdLevel level : built)
    if (level <= cpuSimdLevel()) levels.push_back(level);
  return levels;
}

// Every test starts with an empty host and frees its arrays afterwards.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { embedded::resetHost(); }
  void TearDown() override { embedded::resetHost(); }
};

}  // namespace nlstack::testing
