/*
 * Replaces each pixel by a weighted mean of itself and the other pixels of its search window,
 * where a weight falls as the squared difference between the two surrounding patches grows. For
 * each pixel nlmeans lists the shifts, measures a distance for each, drops all but the K nearest
 * if asked, and accumulates the weights that nlmeansExp returns. Pixels do not depend on each
 * other's results, but image is read until the last one, so out must be separate storage.
 */
#include "tests/oracle/literal_nlmeans.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace nlstack::oracle {

double nlmeansExp(double x) {
  if (!(x < 708.0)) return 0.0;
  // Adding and subtracting the large constant rounds x / ln 2 to the nearest integer k, so e^-x =
  // 2^-k * e^u with u small enough for a short polynomial. For x = 1: k = 1, u = -0.307, p =
  // 0.736, result 0.368.
  const double k = (x * 1.4426950408889634 + 6755399441055744.0) - 6755399441055744.0;
  const double u = (k * 6.93147180369123816490e-01 - x) + k * 1.90821492927058770002e-10;
  const double coefficient[11] = {1.0,           1.0,           1.0 / 2.0,      1.0 / 6.0,
                                  1.0 / 24.0,    1.0 / 120.0,   1.0 / 720.0,    1.0 / 5040.0,
                                  1.0 / 40320.0, 1.0 / 362880.0, 1.0 / 3628800.0};
  double p = coefficient[10];
  for (int n = 9; n >= 0; --n) p = p * u + coefficient[n];
  return p * std::ldexp(1.0, -static_cast<int>(k));
}

void nlmeans(const double* image, int32_t M, int32_t N, int32_t C, int32_t pr, int32_t ws, double sigma, double h,
             int32_t K, double* out) {
  const int64_t MN = int64_t{M} * N;
  auto value = [&](int32_t ch, int32_t r, int32_t c) {
    r = r < 0 ? 0 : r >= M ? M - 1 : r;
    c = c < 0 ? 0 : c >= N ? N - 1 : c;
    return image[ch * MN + r + int64_t{c} * M];
  };
  const double P = (2.0 * pr + 1.0) * (2.0 * pr + 1.0) * C;
  // Two noisy copies of one patch differ by about 2 * sigma^2 per term, so distances up to this
  // total get weight 1. With pr = 1, C = 1, sigma = 10, h = 7 it is 1800 and gain is 1/441: S =
  // 2241 gives x = 1.
  const double threshold = 2.0 * sigma * sigma * P;
  const double gain = 1.0 / (P * h * h);
  std::vector<double> num(C);
  for (int32_t c = 0; c < N; ++c)
    for (int32_t r = 0; r < M; ++r) {
      for (int32_t ch = 0; ch < C; ++ch) num[ch] = 0.0;
      double den = 0.0, largest = 0.0;
      // Every shift before the centre in window column order, then its mirror.
      std::vector<int32_t> shifts;
      for (int32_t sc = -ws; sc <= 0; ++sc)
        for (int32_t sr = -ws; sr <= ws && !(sc == 0 && sr >= 0); ++sr) shifts.insert(shifts.end(), {sr, sc, -sr, -sc});
      // Each candidate's distance, NaN outside the image.
      std::vector<double> distance;
      for (std::size_t n = 0; n < shifts.size(); n += 2) {
        const int32_t dr = shifts[n], dc = shifts[n + 1];
        const int32_t qr = r + dr, qc = c + dc;
        if (qr < 0 || qr >= M || qc < 0 || qc >= N) {
          // The NaN holds the place, so distance[n] still belongs to shifts[2 * n].
          distance.push_back(NAN);
          continue;
        }
        // Column sums of the squared differences first, then their sum.
        double S = 0.0;
        for (int32_t b = -pr; b <= pr; ++b) {
          double column = 0.0;
          for (int32_t a = -pr; a <= pr; ++a) {
            double d = 0.0;
            for (int32_t ch = 0; ch < C; ++ch) {
              const double diff = value(ch, r + a, c + b) - value(ch, r + a + dr, c + b + dc);
              d = ch == 0 ? diff * diff : d + diff * diff;
            }
            column = a == -pr ? d : column + d;
          }
          S = b == -pr ? column : S + column;
        }
        distance.push_back(S);
      }
      // The nearest selection keeps the K first by distance, then by place.
      std::vector<bool> kept(distance.size(), true);
      if (K > 0) {
        std::vector<std::pair<double, std::size_t>> ranked;
        // NaN has no order and would break the sort. With K = 2, distances 5, NaN, 3, 5 keep
        // entries 2 and 0.
        for (std::size_t n = 0; n < distance.size(); ++n)
          if (!std::isnan(distance[n])) ranked.emplace_back(distance[n], n);
        std::sort(ranked.begin(), ranked.end());
        kept.assign(distance.size(), false);
        for (std::size_t k = 0; k < ranked.size() && k < static_cast<std::size_t>(K); ++k)
          kept[ranked[k].second] = true;
      }
      for (std::size_t n = 0; n < distance.size(); ++n) {
        const double S = distance[n];
        if (std::isnan(S) || !kept[n]) continue;
        const int32_t qr = r + shifts[2 * n], qc = c + shifts[2 * n + 1];
        const double y = S - threshold;
        const double x = (0.0 > y ? 0.0 : y) * gain;
        const double w = nlmeansExp(x);
        if (!(w > 0.0)) continue;
        for (int32_t ch = 0; ch < C; ++ch) num[ch] = num[ch] + w * value(ch, qr, qc);
        den = den + w;
        largest = w > largest ? w : largest;
      }
      // The pixel itself weighs as much as its most similar candidate.
      const double own = largest > 0.0 ? largest : 1.0;
      for (int32_t ch = 0; ch < C; ++ch)
        out[ch * MN + r + int64_t{c} * M] = (num[ch] + own * value(ch, r, c)) / (den + own);
    }
}

}  // namespace nlstack::oracle
