// Integer conversions with defined results for every double.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nlstack {

// Truncation toward zero; NaN and values outside the 32-bit signed range give
// INT32_MIN (a plain cast would be undefined behaviour there).
inline int32_t truncToInt32(double v) {
  if (v > -2147483649.0 && v < 2147483648.0) return static_cast<int32_t>(v);
  return INT32_MIN;
}

// Host sizes are used as their low 32 bits, signed.
inline int32_t low32(std::size_t hostSize) {
  return static_cast<int32_t>(static_cast<uint32_t>(hostSize));
}

// 32-bit signed arithmetic that wraps like the host's int instead of being
// undefined; only reached with arguments the callers must not pass.
inline int32_t wrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrapMul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// 2*h + 1, the extent (or slot count) for a half-size h.
inline int32_t extentOf(int32_t h) { return wrapAdd(wrapMul(2, h), 1); }

}  // namespace nlstack
