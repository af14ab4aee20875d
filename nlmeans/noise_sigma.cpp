#include "nlmeans/noise_sigma.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "runtime/parallel.h"

namespace nlstack {
namespace {

// Daubechies' four-tap high-pass filter: g_k = (-1)^k h_(3-k) of the
// low-pass h = ((1 + sqrt 3), (3 + sqrt 3), (3 - sqrt 3), (1 - sqrt 3)) / (4 sqrt 2).
constexpr double kHighPass[4] = {-0.12940952255126034, -0.2241438680420134, 0.8365163037378077,
                                 -0.4829629131445341};
// The 0.75 quantile of the standard normal distribution: the median of |z|.
constexpr double kNormalMedianAbs = 0.6744897501960817;

double median(std::vector<double>& v) {
  const std::size_t n = v.size(), half = n / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(half), v.end());
  const double upper = v[half];
  if (n % 2 == 1) return upper;
  const double lower = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(half));
  return (lower + upper) / 2.0;
}

}  // namespace

void estimateNoiseSigma(const double* image, int32_t M, int32_t N, int32_t C, double* sigma) {
  const int64_t rows = M >= 4 ? (int64_t{M} - 2) / 2 : 0, cols = N >= 4 ? (int64_t{N} - 2) / 2 : 0;
  std::vector<double> details(static_cast<std::size_t>(rows * cols));
  for (int32_t ch = 0; ch < C; ++ch) {
    const double* x = image + ch * int64_t{M} * N;
    // Coefficients in column order; each slot written by one range only.
    parallelRanges(threadsForWork(static_cast<double>(rows) * cols * 20.0), cols, [&](int64_t j0, int64_t j1) {
      for (int64_t j = j0; j < j1; ++j)
        for (int64_t i = 0; i < rows; ++i) {
          double d = 0.0;
          for (int b = 0; b < 4; ++b) {
            const double* column = x + (2 * i) + (2 * j + b) * M;
            double v = kHighPass[0] * column[0];
            for (int a = 1; a < 4; ++a) v = v + kHighPass[a] * column[a];
            d = b == 0 ? kHighPass[0] * v : d + kHighPass[b] * v;
          }
          details[static_cast<std::size_t>(i + j * rows)] = d;
        }
    });
    std::vector<double> magnitudes;
    magnitudes.reserve(details.size());
    for (double d : details)
      if (std::isfinite(d)) magnitudes.push_back(std::fabs(d));
    sigma[ch] = magnitudes.empty() ? 0.0 : median(magnitudes) / kNormalMedianAbs;
  }
}

}  // namespace nlstack
