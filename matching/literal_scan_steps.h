// The two steps every pixel-by-pixel scan of the search shares (the literal
// fallback, the last pixel's rescan, the scan of windows past the image), in
// one place so that they cannot drift apart. Portable units only.
#pragma once

#include <cstdint>

namespace nlstack {

// Replicate clamp of a position that may lie outside the image: a row past
// the last stays in the last row, never wraps into the next column.
inline int32_t clampIndex(int64_t i, int32_t size) {
  return static_cast<int32_t>(i < 0 ? 0 : (i >= size ? size - 1 : i));
}

// Squared distance with the running sum rounded to single after every element.
inline float patchDistance(const double* candidate, const double* own, int32_t P) {
  float sum = 0.0f;
  for (int32_t e = 0; e < P; ++e) {
    const double difference = candidate[e] - own[e];
    const double square = difference * difference;
    sum = static_cast<float>(static_cast<double>(sum) + square);
  }
  return sum;
}

}  // namespace nlstack
