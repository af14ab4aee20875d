// The literal matching stages, one step at a time in the defined order and
// precision. They are the oracle every fast path is compared with, bit for bit.
#include "tests/oracle/literal_matching.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "matching/steered_sample_single_precision.h"

namespace nlstack::oracle {

constexpr double kUnfilledDistance = 10000000000.0;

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

// The candidate a window position names: its row and its column each held
// inside the image, so a position past the border repeats the border pixel
// of its own row or column.
int32_t candidateAt(int64_t row, int64_t column, int32_t M, int32_t N) {
  const int64_t heldRow = std::min<int64_t>(std::max<int64_t>(row, 0), int64_t{M} - 1);
  const int64_t heldColumn = std::min<int64_t>(std::max<int64_t>(column, 0), int64_t{N} - 1);
  return static_cast<int32_t>(heldColumn * M + heldRow);
}

// The sum of squared element differences, element 0 first: each square in
// double, and the running total kept in single, rounded after every term.
float squaredDistance(const double* candidate, const double* own, int32_t P) {
  float total = 0.0f;
  for (int32_t e = 0; e < P; ++e) total = static_cast<float>(total + (candidate[e] - own[e]) * (candidate[e] - own[e]));
  return total;
}

// A window's candidates in scan order (row offset outer, column offset
// inner, each from -ws to ws) with their distances to the pixel (r, c).
struct WindowEntry {
  int32_t pixel;
  float distance;
  int64_t position;
};
std::vector<WindowEntry> windowOf(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t r,
                                  int32_t c) {
  std::vector<WindowEntry> window;
  const int64_t side = 2 * int64_t{ws} + 1;
  if (side < 1) return window;  // a negative radius has no window
  const double* own = patches + int64_t{P} * (r + int64_t{c} * M);
  for (int64_t position = 0; position < side * side; ++position) {
    const int64_t dr = position / side - ws, dc = position % side - ws;
    const int32_t pixel = candidateAt(r + dr, c + dc, M, N);
    window.push_back({pixel, squaredDistance(patches + int64_t{P} * pixel, own, P), position});
  }
  return window;
}

}  // namespace

// First fit: each candidate in turn goes to the first slot whose distance
// so far is strictly larger (slots start at 1e10, so NaN and 1e10 or more
// never go anywhere), replacing what that slot held.
void searchNeighbours(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K,
                      double* table, double* distanceRow, double* distances) {
  for (int32_t r = 0; r < M; ++r) {
    for (int32_t c = 0; c < N; ++c) {
      const int64_t column = int64_t{K} * (r + int64_t{c} * M);
      std::vector<double> held(static_cast<std::size_t>(K > 0 ? K : 0), kUnfilledDistance);
      for (const WindowEntry& entry : windowOf(patches, P, M, N, ws, r, c)) {
        const auto slot = std::find_if(held.begin(), held.end(), [&](double d) { return d > entry.distance; });
        if (slot == held.end()) continue;
        *slot = entry.distance;
        table[column + (slot - held.begin())] = entry.pixel;
      }
      std::copy(held.begin(), held.end(), distanceRow);
      if (distances != nullptr) std::copy(held.begin(), held.end(), distances + column);
    }
  }
}

// Each pixel's grid, row offset outer, each sample by the one formula the
// sampler must round exactly as (steered_sample_single_precision.h).
void sampleSteeredPatches(const double* image, int32_t M, int32_t N, const double* orientation,
                          int32_t pr, int32_t pc, double* patches) {
  // A negative radius leaves the offset range empty: nothing is written.
  if (pr < 0 || pc < 0) return;
  const int64_t rows = 2 * int64_t{pr} + 1, columns = 2 * int64_t{pc} + 1;
  for (int32_t c = 0; c < N; ++c) {
    for (int32_t r = 0; r < M; ++r) {
      const int64_t pix = r + int64_t{c} * M;
      const steered::Steering steering = steered::steeringOf(orientation[pix]);
      double* out = patches + rows * columns * pix;
      for (int64_t i = 0; i < rows; ++i)
        for (int64_t j = 0; j < columns; ++j)
          out[i * columns + j] =
              static_cast<double>(steered::steeredSample(image, M, N, steering, r, c, i - pr, j - pc));
    }
  }
}

void searchNearest(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K, double* table,
                   double* distances) {
  for (int32_t r = 0; r < M; ++r) {
    for (int32_t c = 0; c < N; ++c) {
      const int64_t pix = r + int64_t{c} * M;
      const int64_t self = (int64_t{ws} * (2 * int64_t{ws} + 1)) + ws;  // the unshifted position
      std::vector<WindowEntry> window;
      for (const WindowEntry& entry : windowOf(patches, P, M, N, ws, r, c))
        if (entry.distance < kUnfilledDistance) window.push_back(entry);
      std::sort(window.begin(), window.end(), [&](const WindowEntry& a, const WindowEntry& b) {
        if (a.distance != b.distance) return a.distance < b.distance;
        const bool aSelf = a.position == self && a.distance == 0.0f, bSelf = b.position == self && b.distance == 0.0f;
        if (aSelf != bSelf) return aSelf;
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
