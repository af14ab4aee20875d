// The literal matching stages, one step at a time in the defined order and
// precision. They are the oracle every fast path is compared with, bit for bit.
#include "tests/oracle/literal_matching.h"

#include <math.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace nlstack::oracle {

constexpr double kUnfilledDistance = 10000000000.0;
constexpr double kAxisAlignedOrientation = 1.5707963;

void extractPatches(const double* image, int32_t M, int32_t N, int32_t pr, int32_t pc, int32_t P,
                    double* patches) {
  const int64_t width = 2 * int64_t{pc} + 1;
  for (int32_t r = 0; r < M; ++r) {
    for (int32_t c = 0; c < N; ++c) {
      const int64_t pix = r + int64_t{c} * M;
      double* vector = patches + int64_t{P} * pix;
      // Negated in 64 bits: a radius of INT32_MIN (a NaN filter size) must
      // give an empty range, not overflow into one out-of-bounds pass.
      for (int64_t a = -int64_t{pr}; a <= pr; ++a) {
        for (int64_t b = -int64_t{pc}; b <= pc; ++b) {
          const int64_t rr = r + a;
          const int64_t cc = c + b;
          const bool inside = rr >= 0 && rr < M && cc >= 0 && cc < N;
          // Zero padding, not the replicate clamp: outside samples are 0.0.
          vector[(a + pr) * width + (b + pc)] = inside ? image[rr + cc * M] : 0.0;
        }
      }
    }
  }
}

namespace {

// Replicate clamp of a position that may lie outside the image.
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

}  // namespace

void searchNeighbours(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K,
                      double* table, double* distanceRow, double* distances) {
  for (int32_t r = 0; r < M; ++r) {
    for (int32_t c = 0; c < N; ++c) {
      const int32_t pix = r + c * M;
      const double* own = patches + int64_t{P} * pix;
      double* slots = table + int64_t{K} * pix;
      for (int32_t s = 0; s < K; ++s) distanceRow[s] = kUnfilledDistance;
      // Negated in 64 bits: ws = INT32_MIN (a NaN radius) scans nothing.
      for (int64_t dr = -int64_t{ws}; dr <= ws; ++dr) {
        for (int64_t dc = -int64_t{ws}; dc <= ws; ++dc) {
          const int32_t rr = clampIndex(r + dr, M);
          const int32_t cc = clampIndex(c + dc, N);
          const int32_t cand = cc * M + rr;
          const double distance = patchDistance(patches + int64_t{P} * cand, own, P);
          // First fit: the first entry strictly above the distance takes it;
          // NaN and distances of 1e10 or more never qualify.
          for (int32_t s = 0; s < K; ++s) {
            if (distanceRow[s] > distance) {
              distanceRow[s] = distance;
              slots[s] = cand;
              break;
            }
          }
        }
      }
      if (distances != nullptr)
        for (int32_t s = 0; s < K; ++s) distances[int64_t{K} * pix + s] = distanceRow[s];
    }
  }
}

namespace {

// Replicate clamp of a single-precision coordinate; NaN goes to the upper bound.
inline float clampCoordinate(float v, int32_t size) {
  if (v >= 0.0f && v < static_cast<float>(size)) return v;
  if (v < 0.0f) return 0.0f;
  return static_cast<float>(size - 1);
}

// a + b keeping a's payload when both are NaN (the x86 first source). IEEE 754
// leaves the choice open and GCC commutes + freely, so with a plain operator
// the surviving NaN would follow the optimisation flags.
inline float addKeepFirst(float a, float b) {
#if defined(__x86_64__)
  __asm__("addss %1, %0" : "+x"(a) : "x"(b));
  return a;
#else
  // Elsewhere the rule spelled out: a NaN operand comes back quieted, the
  // first one when both are.
  const float* nan = std::isnan(a) ? &a : std::isnan(b) ? &b : nullptr;
  if (nan == nullptr) return a + b;
  uint32_t bits;
  std::memcpy(&bits, nan, sizeof bits);
  bits |= 0x00400000u;
  float quiet;
  std::memcpy(&quiet, &bits, sizeof bits);
  return quiet;
#endif
}

// floorf of a clamped coordinate. From 2^24 rows (or columns) on, size - 1 can
// round up to size in single precision; the index then stops at size - 1 so no
// read leaves the image (its weights are 0 there, as for any coordinate >= size).
inline int32_t lowerIndex(float v, int32_t size) {
  const int32_t i = static_cast<int32_t>(::floorf(v));
  return i > size - 1 ? size - 1 : i;
}

}  // namespace

// Every line below is one single-precision operation, rounded before the next;
// the parentheses are the association the results depend on.
void sampleSteeredPatches(const double* image, int32_t M, int32_t N, const double* orientation,
                          int32_t pr, int32_t pc, double* patches) {
  // A negative radius leaves the offset range empty: nothing is written.
  if (pr < 0 || pc < 0) return;
  const int64_t P = (2 * int64_t{pc} + 1) * (2 * int64_t{pr} + 1);
  const int64_t width = 2 * int64_t{pc} + 1;
  for (int32_t r = 0; r < M; ++r) {
    for (int32_t c = 0; c < N; ++c) {
      const int64_t pix = r + int64_t{c} * M;
      const float t = static_cast<float>(orientation[pix] - kAxisAlignedOrientation);
      // The C library's own cosf and sinf, once per pixel (the build keeps GCC
      // from merging them into sincosf, whose last bits may differ).
      const float ct = ::cosf(t);
      const float st = ::sinf(t);
      const float fr = static_cast<float>(r);
      const float fc = static_cast<float>(c);
      // 64-bit offsets: a radius of INT32_MAX must not overflow the loop.
      for (int64_t a = -int64_t{pr}; a <= pr; ++a) {
        for (int64_t b = -int64_t{pc}; b <= pc; ++b) {
          const float fa = static_cast<float>(a);
          const float fb = static_cast<float>(b);
          float y = ((fa * ct) + fr) - (fb * st);
          float x = (fb * ct) + ((st * fa) + fc);
          y = clampCoordinate(y, M);
          x = clampCoordinate(x, N);
          const int32_t i0 = lowerIndex(y, M);
          const int32_t i1 = i0 + 1 >= M ? M - 1 : i0 + 1;
          const int32_t j0 = lowerIndex(x, N);
          const int32_t j1 = j0 + 1 >= N ? N - 1 : j0 + 1;
          const float wy0 = static_cast<float>(i1) - y;
          const float wy1 = y - static_cast<float>(i0);
          const float wx0 = static_cast<float>(j1) - x;
          const float wx1 = x - static_cast<float>(j0);
          const float p00 = static_cast<float>(image[i0 + int64_t{j0} * M]);
          const float p10 = static_cast<float>(image[i1 + int64_t{j0} * M]);
          const float p01 = static_cast<float>(image[i0 + int64_t{j1} * M]);
          const float p11 = static_cast<float>(image[i1 + int64_t{j1} * M]);
          const float t1 = (p00 * wy0) * wx0;
          const float t2 = (p10 * wy1) * wx0;
          const float t3 = (p01 * wy0) * wx1;
          const float t4 = (p11 * wy1) * wx1;
          const float v = addKeepFirst(addKeepFirst(addKeepFirst(t1, t2), t3), t4);
          patches[P * pix + (a + pr) * width + (b + pc)] = static_cast<double>(v);
        }
      }
    }
  }
}

void searchNearest(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K, double* table,
                   double* distances) {
  struct Candidate {
    float distance;
    bool selfAtZero;
    int64_t position;
    int32_t pixel;
  };
  for (int32_t r = 0; r < M; ++r) {
    for (int32_t c = 0; c < N; ++c) {
      const int32_t pix = r + c * M;
      std::vector<Candidate> window;
      int64_t position = 0;
      for (int64_t dr = -int64_t{ws}; dr <= ws; ++dr) {
        for (int64_t dc = -int64_t{ws}; dc <= ws; ++dc, ++position) {
          const int32_t cand = clampIndex(c + dc, N) * M + clampIndex(r + dr, M);
          const float d = patchDistance(patches + int64_t{P} * cand, patches + int64_t{P} * pix, P);
          if (d < kUnfilledDistance) window.push_back({d, dr == 0 && dc == 0 && d == 0.0f, position, cand});
        }
      }
      std::sort(window.begin(), window.end(), [](const Candidate& a, const Candidate& b) {
        if (a.distance != b.distance) return a.distance < b.distance;
        if (a.selfAtZero != b.selfAtZero) return a.selfAtZero;
        return a.position < b.position;
      });
      for (int32_t s = 0; s < K; ++s) {
        const bool filled = s < static_cast<int64_t>(window.size());
        if (filled) table[int64_t{K} * pix + s] = window[s].pixel;
        if (distances != nullptr)
          distances[int64_t{K} * pix + s] = filled ? static_cast<double>(window[s].distance) : kUnfilledDistance;
      }
    }
  }
}

}  // namespace nlstack::oracle
