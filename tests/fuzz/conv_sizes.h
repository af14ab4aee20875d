// Harness-side view of a convolution call's parameters: the shapes its
// arguments naturally take and the work it would do. Only sizes the fuzzer's
// inputs, never decides whether a call is valid.
#pragma once

#include <algorithm>
#include <cstdint>

#include "tests/fuzz/argument_builder.h"

namespace nlstack::fuzz {

struct ConvSizes {
  bool inRange = false;  // batch size and filter size truncate into 32 bits
  int64_t B = 1, hr = 0, hc = 0, hn = 0;

  ConvSizes(const std::vector<double>& batch, const std::vector<double>& filterSize) {
    inRange = truncated(batch, 0, &B) && halfSize(filterSize, 0, &hr) && halfSize(filterSize, 1, &hc) &&
              halfSize(filterSize, 2, &hn);
    if (!inRange) B = 1, hr = hc = hn = 0;
  }
  int64_t planes() const { return std::max<int64_t>(2 * hn + 1, 0); }
  bool hasTaps() const { return 2 * hn + 1 > 0 && hr >= 0 && hc >= 0; }
  double kernelLength() const { return hasTaps() ? double(2 * hr + 1) * double(2 * hc + 1) * double(planes()) : 0; }
  int64_t kernels() const { return std::clamp<int64_t>(B, 0, 64); }
  // Each pixel decodes its L ranks and visits every tap for every kernel.
  double work(double pixels) const {
    return pixels * (double(planes()) + kernelLength() * double(std::max<int64_t>(B, 1)));
  }
};

inline int64_t naturalCount(double v) { return v > 4096 ? 4097 : static_cast<int64_t>(v); }

}  // namespace nlstack::fuzz
