// Addressing shared by stackgather and stackscatter, so the forward filter and
// its transpose can never disagree on which sample meets which weight.
#pragma once

#include <cmath>
#include <cstdint>

#include "host/int_conversion.h"

namespace nlstack {

struct HalfSizes {
  int32_t hr;  // rows
  int32_t hc;  // columns
  int32_t hn;  // planes (stack ranks)
};

struct NeighbourPosition {
  int32_t qr;
  int32_t qc;
};

// A full size is halved in double, rounded to single and floored there, so a
// size just below an even number can count as that number (1.99999999 -> 1).
inline int32_t decodeHalfSize(double size) {
  const float half = static_cast<float>(size * 0.5);
  return truncToInt32(static_cast<double>(::floorf(half)));
}

inline HalfSizes decodeHalfSizes(const double* filterSize) {
  return HalfSizes{decodeHalfSize(filterSize[0]), decodeHalfSize(filterSize[1]), decodeHalfSize(filterSize[2])};
}

// Row and column of a stack-neighbourhood value. NaN and values outside the
// 32-bit range stand for INT32_MIN; any position outside the image is brought
// back by the clamp of stackSampleIndex. Requires M >= 1.
inline NeighbourPosition decodeNeighbourIndex(double value, int32_t M) {
  const int32_t q = truncToInt32(value);
  const int32_t qc = static_cast<int32_t>(std::floor(static_cast<double>(q) / static_cast<double>(M)));
  const int32_t qr = static_cast<int32_t>(int64_t{q} - int64_t{qc} * M);
  return NeighbourPosition{qr, qc};
}

// Linear index of the sample at offset (dr, dc) from a neighbour. Row and
// column are formed in 64-bit and clamped separately, so an offset past the
// last row stays in its column and never wraps into the next one.
inline int64_t stackSampleIndex(NeighbourPosition q, int32_t dr, int32_t dc, int32_t M, int32_t N) {
  int64_t rr = int64_t{q.qr} + dr;
  int64_t cc = int64_t{q.qc} + dc;
  rr = rr < 0 ? 0 : (rr >= M ? M - 1 : rr);
  cc = cc < 0 ? 0 : (cc >= N ? N - 1 : cc);
  return rr + cc * M;
}

// Filter-bank element that kernel b applies to tap (n, dr, dc): all three
// axes mirrored, so the kernel acts as a convolution.
inline int64_t flippedWeightIndex(int32_t b, int32_t n, int32_t dr, int32_t dc, HalfSizes h) {
  const int64_t Er = 2 * int64_t{h.hr} + 1;
  const int64_t Ec = 2 * int64_t{h.hc} + 1;
  const int64_t L = 2 * int64_t{h.hn} + 1;
  return ((int64_t{b} * L + (2 * int64_t{h.hn} - n)) * Ec + (h.hc - int64_t{dc})) * Er + (h.hr - int64_t{dr});
}

}  // namespace nlstack
