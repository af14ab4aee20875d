// Random images for the matching tests: ties, smooth runs, special values
// and values over many decades.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace nlstack::testing {

enum class Values { Ties, Smooth, Special, Wide };

inline double nanWithPayload(std::mt19937_64& rng) {
  uint64_t bits = 0x7ff8000000000000ull | (rng() & 0x0007ffffffffffffull) | (rng() & 1 ? 1ull << 63 : 0);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Ties: few distinct values, so distances tie often. Special: mostly ties,
// sprinkled with NaN (varied payloads), infinities, huge and tiny values,
// subnormals and signed zeros. Wide: magnitudes over many decades, so
// distances straddle 1e10 and single-precision rounding decides.
inline std::vector<double> randomValues(std::size_t count, Values kind, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<double> v(count);
  std::uniform_int_distribution<int> small(0, 3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (std::size_t i = 0; i < count; ++i) {
    switch (kind) {
      case Values::Ties: v[i] = small(rng); break;
      case Values::Smooth: v[i] = std::sin(0.3 * i) + 0.01 * unit(rng); break;
      case Values::Wide: v[i] = (unit(rng) - 0.5) * std::pow(10.0, small(rng) * 3.0 - 2.0); break;
      case Values::Special: {
        const double roll = unit(rng);
        if (roll < 0.03) v[i] = nanWithPayload(rng);
        else if (roll < 0.05) v[i] = roll < 0.04 ? INFINITY : -INFINITY;
        else if (roll < 0.08) v[i] = 1e20 * (small(rng) + 1);
        else if (roll < 0.11) v[i] = 1e-30 * small(rng);
        else if (roll < 0.13) v[i] = 4.9e-324 * small(rng);
        else if (roll < 0.15) v[i] = -0.0;
        else v[i] = small(rng) + 1e5 * (roll < 0.25);
        break;
      }
    }
  }
  return v;
}

}  // namespace nlstack::testing
