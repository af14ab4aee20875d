/*
 * Picks the patch radius, search radius and strength of the nonlocal means from the noisy image
 * alone, by estimating the squared error each setting would leave. nlmeansChoice lists candidate
 * settings and hands them to choose, which has nlmeansRisks add up pixelRisk over a sample of
 * tiles and leaves the first candidate only for a clear gain. Radii are settled first, then the
 * strength for those radii. noiseSigma stands apart: it estimates a noise level per channel, while
 * the other functions take sigma as given.
 */
#include "tests/oracle/literal_nlmeans_adapt.h"

#include <algorithm>
#include <cmath>

#include "tests/oracle/literal_nlmeans.h"

namespace nlstack::oracle {
namespace {

struct Pixel {
  int32_t r, c;
};

// The sample: about a fifth of the 64 x 32 tiles (12 to 192), on a grid
// spread evenly down and across, column by column; of each tile every eighth
// column from the second (the first of a one-column tile), row by row.
std::vector<std::vector<Pixel>> samplePixels(int32_t M, int32_t N) {
  // For 512 x 512 there are 8 x 16 = 128 tiles, of which 26 are wanted; gridDown stops at 4, the
  // first value with 4 * 4 * 16 >= 26 * 8, and gridAcross is 7, so 28 tiles are taken. An empty
  // image gives no tiles.
  const int64_t down = (M + 63) / 64, across = (N + 31) / 32, tiles = down * across;
  const int64_t wanted = std::min(tiles, std::max<int64_t>(12, std::min<int64_t>(192, (tiles + 4) / 5)));
  int64_t gridDown = 1;
  while (gridDown < down && gridDown * gridDown * across < wanted * down) ++gridDown;
  const int64_t gridAcross = std::min(across, (wanted + gridDown - 1) / gridDown);
  std::vector<std::vector<Pixel>> sample;
  for (int64_t j = 0; j < gridAcross; ++j)
    for (int64_t i = 0; i < gridDown; ++i) {
      // The middle of the i-th of gridDown equal strips, rounded down to a whole tile: 8 tiles in
      // 4 strips give tiles 1, 3, 5, 7. The result stays below down, so a tile has at least one
      // row.
      const int32_t r0 = static_cast<int32_t>((2 * i + 1) * down / (2 * gridDown)) * 64;
      const int32_t c0 = static_cast<int32_t>((2 * j + 1) * across / (2 * gridAcross)) * 32;
      const int32_t rows = std::min(64, M - r0), cols = std::min(32, N - c0);
      std::vector<Pixel> pixels;
      for (int32_t c = cols > 1 ? 1 : 0; c < cols; c += 8)
        for (int32_t r = 0; r < rows; ++r) pixels.push_back({r0 + r, c0 + c});
      sample.push_back(pixels);
    }
  return sample;
}

// The risk estimate at one pixel for one setting.
double pixelRisk(const double* image, int32_t M, int32_t N, int32_t C, double sigma, const Setting& s, Pixel p) {
  const int64_t MN = int64_t{M} * N;
  auto value = [&](int32_t ch, int32_t r, int32_t c) {
    r = r < 0 ? 0 : r >= M ? M - 1 : r;
    c = c < 0 ? 0 : c >= N ? N - 1 : c;
    return image[ch * MN + r + int64_t{c} * M];
  };
  const double P = (2.0 * s.pr + 1.0) * (2.0 * s.pr + 1.0) * C;
  const double threshold = 2.0 * sigma * sigma * P;
  const double gain = 1.0 / (P * s.h * s.h);
  // num and den build the same mean as nlmeans without a K limit, in the same shift order. The
  // slopes follow how the weights react to the pixel's own value y, channel by channel, which the
  // divergence below needs.
  std::vector<double> num(C, 0.0), slopeValue(C, 0.0), slope(C, 0.0), bigSlope(C, 0.0);
  double den = 0.0, big = 0.0;
  for (int32_t sc = -s.ws; sc <= 0; ++sc)
    for (int32_t sr = -s.ws; sr <= s.ws && !(sc == 0 && sr >= 0); ++sr)
      for (int mirror = 0; mirror < 2; ++mirror) {
        const int32_t dr = mirror ? -sr : sr, dc = mirror ? -sc : sc;
        const int32_t qr = p.r + dr, qc = p.c + dc;
        const bool inside = qr >= 0 && qr < M && qc >= 0 && qc < N;
        double S = NAN;
        if (inside) {
          S = 0.0;
          for (int32_t b = -s.pr; b <= s.pr; ++b) {
            double column = 0.0;
            for (int32_t a = -s.pr; a <= s.pr; ++a) {
              double d = 0.0;
              for (int32_t ch = 0; ch < C; ++ch) {
                const double diff = value(ch, p.r + a, p.c + b) - value(ch, qr + a, qc + b);
                d = ch == 0 ? diff * diff : d + diff * diff;
              }
              column = a == -s.pr ? d : column + d;
            }
            S = b == -s.pr ? column : S + column;
          }
        }
        const double y0 = S - threshold;
        const double x = (0.0 > y0 ? 0.0 : y0) * gain;  // a NaN stays NaN
        const double w = nlmeansExp(x);
        // For a short shift the pixel lies in both patches: at the centre of its own, and off
        // centre in the candidate's, where it is compared with the pixel at minus the shift. S
        // then depends on y through two terms, and dS needs both.
        const bool near = std::abs(dr) <= s.pr && std::abs(dc) <= s.pr;
        const bool newBig = w > big;
        den = den + w;
        big = w > big ? w : big;
        for (int32_t ch = 0; ch < C; ++ch) {
          const double y = value(ch, p.r, p.c);
          const double q = inside ? value(ch, qr, qc) : 0.0;
          double dS = y - q;
          if (near) dS = dS + (y - value(ch, p.r - dr, p.c - dc));
          // t is minus the derivative of w with respect to y. On the flat part, x = 0, the weight
          // stays 1 and the slope is 0.
          const double t = x > 0.0 && w > 0.0 ? (w * (2.0 * gain)) * dS : 0.0;
          // A candidate outside the image or with a NaN distance has w = 0; skipping it keeps a
          // NaN or infinite q out of the sums.
          if (w > 0.0) {
            num[ch] = num[ch] + w * q;
            slopeValue[ch] = slopeValue[ch] + t * q;
          }
          slope[ch] = slope[ch] + t;
          // The pixel's own weight copies the largest one, so it also inherits that candidate's
          // slope; on ties the first candidate keeps both.
          if (newBig) bigSlope[ch] = t;
        }
      }
  const double own = big > 0.0 ? big : 1.0;
  const double D = den + own;
  double risk = 0.0;
  for (int32_t ch = 0; ch < C; ++ch) {
    const double y = value(ch, p.r, p.c);
    const double f = (num[ch] + own * y) / D;
    // The derivative of f with respect to y, by the quotient rule on (num + own * y) / (den +
    // own).
    const double div = ((own - (slopeValue[ch] - f * slope[ch])) - bigSlope[ch] * (y - f)) / D;
    // Stein's unbiased risk estimate, which can be negative: sigma = 10, y - f = 6 and div = 0.3
    // give 36 - 100 + 60 = -4.
    const double term = ((y - f) * (y - f) - sigma * sigma) + (2.0 * (sigma * sigma)) * div;
    risk = ch == 0 ? term : risk + term;
  }
  return risk;
}

// Left-to-right sums, written once for the rule below.
double sumOf(const std::vector<double>& values) {
  double sum = 0.0;
  for (const double v : values) sum = sum + v;
  return sum;
}

// The rule: a candidate k after the first qualifies when its mean gain over
// the first, tile by tile, exceeds two standard errors of that mean; of the
// qualifying ones the least total risk wins (the earlier of equal totals),
// and with none (or fewer than two tiles) the first stays.
Setting choose(const double* image, int32_t M, int32_t N, int32_t C, double sigma,
               const std::vector<Setting>& candidates) {
  const std::vector<double> risks = nlmeansRisks(image, M, N, C, sigma, candidates);
  const std::size_t K = candidates.size(), T = risks.size() / K;
  // One tile gives no spread, and the division by T - 1 below needs at least two.
  if (T < 2) return candidates[0];
  std::vector<std::size_t> qualifying;
  std::vector<double> totals(K, 0.0);
  for (std::size_t k = 1; k < K; ++k) {
    std::vector<double> gains(T), own(T);
    for (std::size_t t = 0; t < T; ++t) {
      // Differences are taken within a tile, so difficulty common to both settings cancels.
      gains[t] = risks[t * K] - risks[t * K + k];
      own[t] = risks[t * K + k];
    }
    totals[k] = sumOf(own);
    const double mean = sumOf(gains) / static_cast<double>(T);
    std::vector<double> squares(T);
    for (std::size_t t = 0; t < T; ++t) squares[t] = (gains[t] - mean) * (gains[t] - mean);
    const double standardError = std::sqrt(sumOf(squares) / static_cast<double>(T - 1) / static_cast<double>(T));
    // Gains 3, 5, 4 have mean 4 and standard error 0.58, so they qualify. A candidate with the
    // same risks as the first does not, since 0 > 0 fails.
    if (mean > 2.0 * standardError) qualifying.push_back(k);
  }
  // 0 also means that none was found yet, as candidate 0 is never in the list.
  std::size_t best = 0;
  for (const std::size_t k : qualifying)
    if (best == 0 || totals[k] < totals[best]) best = k;
  return candidates[best];
}

}  // namespace

// Returns one row per tile, with setting k of tile t at t * K + k; choose relies on this layout.
std::vector<double> nlmeansRisks(const double* image, int32_t M, int32_t N, int32_t C, double sigma,
                                 const std::vector<Setting>& settings) {
  const std::vector<std::vector<Pixel>> sample = samplePixels(M, N);
  const std::size_t K = settings.size();
  std::vector<double> risks(sample.size() * K, 0.0);
  for (std::size_t t = 0; t < sample.size(); ++t)
    for (const Pixel& p : sample[t]) {
      std::vector<double> terms(K);
      bool finite = true;
      for (std::size_t k = 0; k < K; ++k) {
        terms[k] = pixelRisk(image, M, N, C, sigma, settings[k], p);
        finite = finite && std::isfinite(terms[k]);
      }
      // A pixel with a non-finite term under one setting is dropped for all of them, so the totals
      // compare the same pixels.
      if (!finite) continue;
      for (std::size_t k = 0; k < K; ++k) risks[t * K + k] = risks[t * K + k] + terms[k];
    }
  return risks;
}

Setting nlmeansChoice(const double* image, int32_t M, int32_t N, int32_t C, double sigma, int32_t pr, int32_t ws,
                      double h) {
  // The largest shift that can still land inside the image.
  const int32_t widest = std::max(0, std::max(M, N) - 1);
  const int32_t first = C >= 3 ? 1 : 2;
  std::vector<int32_t> radii = {first, first == 2 ? 1 : 2, 3}, windows = {std::min(7, widest), std::min(10, widest)};
  if (pr >= 0) radii = {pr};
  if (ws >= 0) windows = {ws};
  std::vector<Setting> stage;
  // The first entry is the default that choose falls back on, so the order matters. In a small
  // image both windows shrink to the same width, and the repeat is skipped.
  for (int32_t r : radii)
    for (int32_t w : windows)
      if (stage.empty() || !(stage.back().pr == r && stage.back().ws == w))
        stage.push_back({r, w, h > 0 ? h : 0.7 * sigma});
  // With pr, ws and h all given, the single setting is returned without computing a risk.
  const Setting chosen = stage.size() > 1 || h <= 0 ? choose(image, M, N, C, sigma, stage) : stage[0];
  if (h > 0) return chosen;
  std::vector<Setting> strengths;
  // 0.7 leads because the radii were compared at that strength.
  for (double ratio : {0.7, 0.55, 0.85, 1.0}) strengths.push_back({chosen.pr, chosen.ws, ratio * sigma});
  return choose(image, M, N, C, sigma, strengths);
}

std::vector<double> noiseSigma(const double* image, int32_t M, int32_t N, int32_t C) {
  // The taps sum to 0 and their squares to 1: flat areas and linear ramps cancel, while
  // independent noise keeps its standard deviation.
  const double g[4] = {-0.12940952255126034, -0.2241438680420134, 0.8365163037378077, -0.4829629131445341};
  std::vector<double> sigma;
  for (int32_t ch = 0; ch < C; ++ch) {
    const double* x = image + ch * int64_t{M} * N;
    std::vector<double> magnitudes;
    // Four samples wide, moving by two: N = 8 gives j = 0, 1, 2. A side below 4 gives no
    // coefficients and a sigma of 0.
    for (int64_t j = 0; 2 * j + 3 < N; ++j)
      for (int64_t i = 0; 2 * i + 3 < M; ++i) {
        double d = 0.0;
        for (int b = 0; b < 4; ++b) {
          double v = 0.0;
          for (int a = 0; a < 4; ++a) {
            const double term = g[a] * x[(2 * i + a) + (2 * j + b) * M];
            v = a == 0 ? term : v + term;
          }
          d = b == 0 ? g[0] * v : d + g[b] * v;
        }
        if (std::isfinite(d)) magnitudes.push_back(std::fabs(d));
      }
    std::sort(magnitudes.begin(), magnitudes.end());
    const std::size_t n = magnitudes.size();
    double median = 0.0;
    if (n > 0) median = n % 2 == 1 ? magnitudes[n / 2] : (magnitudes[n / 2 - 1] + magnitudes[n / 2]) / 2.0;
    // Scales the median magnitude of Gaussian coefficients to their standard deviation; the median
    // keeps a few strong edges from raising it much.
    sigma.push_back(median / 0.6744897501960817);
  }
  return sigma;
}

}  // namespace nlstack::oracle
