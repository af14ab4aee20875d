/*
 * Denoises an image by block matching, in plain loops whose order of additions is part of the
 * result, since the tests compare it bit for bit. bm3d pads the image to hold at least one block,
 * may change its colour space, and runs stage once for a hard-threshold estimate and, when asked,
 * again with that estimate as a guide. stage groups similar blocks, shrinks their transform
 * coefficients and adds the weighted blocks into a numerator and a denominator per channel, which
 * it divides at the end. The only state kept between calls is the per-thread cosine table.
 */
#include "tests/oracle/literal_bm3d.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace nlstack::oracle {
namespace {

using Plane = std::vector<double>;  // M x N, column-major

struct Ref {
  int32_t row, column;
  int64_t rowIndex, columnIndex;  // places in the larger image's grid
};

// Entry of the orthonormal DCT-II matrix, frequency k at sample i. The smaller scale at k = 0
// makes the rows unit length (for B = 8, sqrt(1/8) against sqrt(2/8)), which is why inverse can
// use the same table transposed.
double cosineOf(int32_t B, int32_t k, int32_t i) {
  const double a = std::sqrt((k == 0 ? 1.0 : 2.0) / B);
  return a * std::cos((3.14159265358979323846 * static_cast<double>((2 * i + 1) * k)) / (2.0 * B));
}

// cosineOf, remembered for the last block size asked.
double cosineTable(int32_t B, int32_t k, int32_t i) {
  thread_local int32_t size = 0;
  thread_local std::vector<double> table;
  if (size != B) {
    table.resize(B * B);
    for (int32_t a = 0; a < B; ++a)
      for (int32_t b = 0; b < B; ++b) table[a * B + b] = cosineOf(B, a, b);
    size = B;
  }
  return table[k * B + i];
}

// Power series of the modified Bessel function, each term made from the last by q / k^2. kaiser
// asks for z from 0 to 2, so q is at most 1 and the terms vanish long before the 30th; a much
// larger z would need more of them.
double besselI0(double z) {
  double sum = 1.0, term = 1.0;
  const double q = (z / 2.0) * (z / 2.0);
  for (int k = 1; k <= 30; ++k) {
    term = (term * q) / static_cast<double>(k * k);
    sum = sum + term;
  }
  return sum;
}

double kaiser(int32_t B, int32_t i) {
  // A single sample would divide by B - 1 = 0 below.
  if (B == 1) return 1.0;
  // x runs from -1 to 1 over the block. At both ends the window is 1 / I0(2), about 0.44, so it
  // stays positive and every pixel a block covers gets some weight.
  const double x = (2.0 * i) / (B - 1) - 1.0;
  return besselI0(2.0 * std::sqrt(1.0 - x * x)) / besselI0(2.0);
}

// Grid positions along one axis of the larger image (length `whole`), as
// (local position, index) for those whose block lies in [0, length).
std::vector<std::pair<int32_t, int64_t>> gridAxis(int64_t offset, int64_t whole, int32_t length, int32_t B,
                                                  int32_t step) {
  std::vector<std::pair<int32_t, int64_t>> out;
  std::vector<int64_t> globals;
  for (int64_t g = 0; g <= whole - B; g += step) globals.push_back(g);
  // The last block is added when the step misses it, so the far edge is covered: whole = 10, B =
  // 4, step = 4 gives 0, 4 and then 6. This needs whole >= B, or the list is empty here.
  if (globals.back() != whole - B) globals.push_back(whole - B);
  for (std::size_t i = 0; i < globals.size(); ++i) {
    const int64_t local = globals[i] - offset;
    // The index stays that of the whole grid, so a tile sorts its references as the full image
    // would. With the grid 0, 4, 6, an offset of 4 and a length of 6, the pairs kept are (0, 1)
    // and (2, 2).
    if (local >= 0 && local + B <= length) out.push_back({static_cast<int32_t>(local), static_cast<int64_t>(i)});
  }
  return out;
}

// The 2-D transform: along the rows, then down the columns. block[i + j*B].
std::vector<double> forward(const std::vector<double>& x, int32_t B) {
  std::vector<double> y(B * B), z(B * B);
  for (int32_t i = 0; i < B; ++i)
    for (int32_t l = 0; l < B; ++l) {
      double s = cosineTable(B, l, 0) * x[i];
      for (int32_t j = 1; j < B; ++j) s = s + cosineTable(B, l, j) * x[i + j * B];
      y[i + l * B] = s;  // Y(l, i)
    }
  for (int32_t l = 0; l < B; ++l)
    for (int32_t k = 0; k < B; ++k) {
      double s = cosineTable(B, k, 0) * y[0 + l * B];
      for (int32_t i = 1; i < B; ++i) s = s + cosineTable(B, k, i) * y[i + l * B];
      z[k + l * B] = s;  // Z(k, l)
    }
  return z;
}

std::vector<double> inverse(const std::vector<double>& z, int32_t B) {
  std::vector<double> y(B * B), x(B * B);
  for (int32_t l = 0; l < B; ++l)
    for (int32_t i = 0; i < B; ++i) {
      double s = cosineTable(B, 0, i) * z[0 + l * B];
      for (int32_t k = 1; k < B; ++k) s = s + cosineTable(B, k, i) * z[k + l * B];
      y[i + l * B] = s;
    }
  for (int32_t j = 0; j < B; ++j)
    for (int32_t i = 0; i < B; ++i) {
      double s = cosineTable(B, 0, j) * y[i];
      for (int32_t l = 1; l < B; ++l) s = s + cosineTable(B, l, j) * y[i + l * B];
      x[i + j * B] = s;
    }
  return x;
}

// Walsh-Hadamard butterflies over the group, coefficient by coefficient.
void hadamard(std::vector<std::vector<double>>& group) {
  // The group size must be a power of two. Nothing is normalised, so applying this twice
  // multiplies by n: (3, 1) becomes (4, 2), then (6, 2), and stage divides by 2 to get (3, 1)
  // back.
  const std::size_t n = group.size();
  for (std::size_t h = 1; h < n; h *= 2)
    for (std::size_t a = 0; a < n; a += 2 * h)
      for (std::size_t m = a; m < a + h; ++m)
        for (std::size_t e = 0; e < group[m].size(); ++e) {
          const double u = group[m][e], v = group[m + h][e];
          group[m][e] = u + v;
          group[m + h][e] = u - v;
        }
}

// One stage over planes of M x N: the estimate (noisy value where no group reached).
std::vector<Plane> stage(const std::vector<Plane>& noisy, const std::vector<Plane>* basic, const Plane& g, int32_t M,
                         int32_t N, const Bm3dStageSettings& st, const std::vector<double>& sigmas,
                         const int64_t* frame) {
  const int32_t C = static_cast<int32_t>(noisy.size());
  const int32_t B = st.block, ws = st.searchRadius;
  // One non-finite value in the guide, in a channel or in the basic estimate rules the whole block
  // out. The block must already be known to lie inside the image.
  auto usable = [&](int32_t r, int32_t c) {
    for (int32_t j = 0; j < B; ++j)
      for (int32_t i = 0; i < B; ++i) {
        const int64_t at = (r + i) + int64_t{c + j} * M;
        if (!std::isfinite(g[at])) return false;
        for (int32_t ch = 0; ch < C; ++ch) {
          if (!std::isfinite(noisy[ch][at])) return false;
          if (basic != nullptr && !std::isfinite((*basic)[ch][at])) return false;
        }
      }
    return true;
  };
  // Sums each column first and then the column sums; another order could round differently and
  // change which blocks match. The result is a sum, not a mean, so the limit below is scaled by B
  // * B.
  auto distance = [&](int32_t r, int32_t c, int32_t qr, int32_t qc) {
    double d = 0.0;
    for (int32_t j = 0; j < B; ++j) {
      double v = 0.0;
      for (int32_t i = 0; i < B; ++i) {
        const double e = g[(r + i) + int64_t{c + j} * M] - g[(qr + i) + int64_t{qc + j} * M];
        v = i == 0 ? e * e : v + e * e;
      }
      d = j == 0 ? v : d + v;
    }
    return d;
  };
  const auto rowsAxis = gridAxis(frame[0], frame[2], M, B, st.step);
  const auto colsAxis = gridAxis(frame[1], frame[3], N, B, st.step);
  // Rounded up, so that width grid steps span at least the 2 * ws + B pixels one reference can
  // write to. With ws = 4, B = 8, step = 3 it is 6 steps, or 18 pixels for 16. Rectangles of one
  // colour have another rectangle between them, so their references never write to the same pixel.
  const int64_t width = (2 * int64_t{ws} + B + st.step - 1) / st.step;
  // The order of the references: colour (row rectangle parity first), then
  // rectangle (column rectangle outer), then reference (column outer).
  std::vector<std::pair<std::vector<int64_t>, Ref>> refs;
  for (const auto& cpos : colsAxis)
    for (const auto& rpos : rowsAxis) {
      const int64_t rr = rpos.second / width, cr = cpos.second / width;
      const int64_t colour = (rr % 2) + 2 * (cr % 2);
      refs.push_back({{colour, cr, rr, cpos.second, rpos.second}, {rpos.first, cpos.first, rpos.second, cpos.second}});
    }
  // The order matters because num and den are floating-point sums.
  std::stable_sort(refs.begin(), refs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<Plane> num(C, Plane(int64_t{M} * N, 0.0)), den(C, Plane(int64_t{M} * N, 0.0));
  const double limit = st.threshold * static_cast<double>(B * B);
  for (const auto& entry : refs) {
    const Ref& ref = entry.second;
    if (!usable(ref.row, ref.column)) continue;
    struct Candidate {
      double d;
      int32_t r, c;
    };
    std::vector<Candidate> found;
    for (int32_t dc = -ws; dc <= ws; ++dc)
      for (int32_t dr = -ws; dr <= ws; ++dr) {
        const int32_t qr = ref.row + dr, qc = ref.column + dc;
        // The reference is left out because it opens the group by itself. The bounds are tested
        // before distance and usable read any pixel.
        if ((dr == 0 && dc == 0) || qr < 0 || qc < 0 || qr + B > M || qc + B > N) continue;
        const double d = distance(ref.row, ref.column, qr, qc);
        if (d <= limit && usable(qr, qc)) found.push_back({d, qr, qc});
      }
    // Stable, so that candidates at equal distance stay in scan order, column offset outer.
    std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) { return a.d < b.d; });
    std::vector<std::pair<int32_t, int32_t>> group{{ref.row, ref.column}};
    for (const Candidate& k : found)
      if (static_cast<int32_t>(group.size()) < st.groupSize) group.push_back({k.r, k.c});
    // Cut to the largest power of two, as hadamard needs: 7 blocks become the 4 nearest, the
    // reference among them.
    std::size_t n = 1;
    while (n * 2 <= group.size()) n *= 2;
    group.resize(n);

    for (int32_t ch = 0; ch < C; ++ch) {
      auto transformed = [&](const Plane& plane) {
        std::vector<std::vector<double>> t;
        for (const auto& pos : group) {
          std::vector<double> x(B * B);
          for (int32_t j = 0; j < B; ++j)
            for (int32_t i = 0; i < B; ++i) x[i + j * B] = plane[(pos.first + i) + int64_t{pos.second + j} * M];
          t.push_back(forward(x, B));
        }
        hadamard(t);
        return t;
      };
      std::vector<std::vector<double>> t = transformed(noisy[ch]);
      double weight;
      if (basic == nullptr) {
        // The block transform keeps the noise level, but the unnormalised hadamard raises it by
        // sqrt(n): a group of 4 doubles it. The Wiener branch uses n * sigma^2 for the same
        // reason.
        const double threshold = (st.lambda * sigmas[ch]) * std::sqrt(static_cast<double>(n));
        int64_t kept = 0;
        for (auto& block : t)
          for (double& v : block) {
            if (std::fabs(v) > threshold) ++kept;
            else v = 0.0;
          }
        // Fewer surviving coefficients give a larger weight; a group with none left takes 1
        // instead of dividing by zero.
        weight = kept > 0 ? 1.0 / static_cast<double>(kept) : 1.0;
      } else {
        const std::vector<std::vector<double>> tb = transformed((*basic)[ch]);
        const double noise = static_cast<double>(n) * (sigmas[ch] * sigmas[ch]);
        std::vector<double> perCoefficient(B * B);
        for (std::size_t m = 0; m < n; ++m)
          for (int32_t e = 0; e < B * B; ++e) {
            const double b2 = tb[m][e] * tb[m][e];
            // Near 1 where the basic estimate is strong, near 0 where noise dominates: b2 = 4 with
            // noise = 4 gives 0.5.
            const double gain = b2 / (b2 + noise);
            t[m][e] = gain * t[m][e];
            perCoefficient[e] = m == 0 ? gain * gain : perCoefficient[e] + gain * gain;
          }
        double total = perCoefficient[0];
        for (int32_t e = 1; e < B * B; ++e) total = total + perCoefficient[e];
        weight = total > 0.0 ? 1.0 / total : 1.0;
      }
      hadamard(t);
      for (std::size_t m = 0; m < n; ++m) {
        for (double& v : t[m]) v = v * (1.0 / static_cast<double>(n));
        const std::vector<double> x = inverse(t[m], B);
        for (int32_t j = 0; j < B; ++j)
          for (int32_t i = 0; i < B; ++i) {
            const int64_t at = (group[m].first + i) + int64_t{group[m].second + j} * M;
            const double kw = weight * (kaiser(B, i) * kaiser(B, j));
            num[ch][at] = num[ch][at] + kw * x[i + j * B];
            den[ch][at] = den[ch][at] + kw;
          }
      }
    }
  }
  std::vector<Plane> out(C, Plane(int64_t{M} * N));
  for (int32_t ch = 0; ch < C; ++ch)
    for (int64_t i = 0; i < int64_t{M} * N; ++i)
      out[ch][i] = den[ch][i] > 0.0 ? num[ch][i] / den[ch][i] : noisy[ch][i];
  return out;
}

Plane meanOf(const std::vector<Plane>& planes) {
  Plane g(planes[0].size());
  for (std::size_t i = 0; i < g.size(); ++i) {
    double s = planes[0][i];
    for (std::size_t ch = 1; ch < planes.size(); ++ch) s = s + planes[ch][i];
    g[i] = s / static_cast<double>(planes.size());
  }
  return g;
}

}  // namespace

void bm3d(const double* image, int32_t M0, int32_t N0, int32_t C, const Bm3dSettings& s, double* out) {
  const int32_t Bmax = std::max(s.hard.block, s.wienerStage ? s.wiener.block : 0);
  const int32_t M = std::max(M0, Bmax), N = std::max(N0, Bmax);
  int64_t frame[4] = {s.frame[0], s.frame[1], s.frame[2], s.frame[3]};
  // A padded image is its own grid: the caller's frame describes sizes that no longer hold.
  if (M != M0 || N != N0) {
    frame[0] = frame[1] = 0;
    frame[2] = M;
    frame[3] = N;
  }
  // Mirror past the last row and column: ..., n-1, n-1, n-2, ..., 0, 0, 1, ...
  auto reflect = [](int32_t t, int32_t n) {
    while (t >= n) t = t >= 2 * n ? t - 2 * n : 2 * n - 1 - t;
    // For n = 3, t = 3, 4, 5, 6 map to 2, 1, 0, 0.
    return t;
  };
  const bool opponent = s.opponent && C == 3;
  std::vector<Plane> x(C, Plane(int64_t{M} * N));
  for (int32_t c = 0; c < N; ++c)
    for (int32_t r = 0; r < M; ++r) {
      const int64_t from = reflect(r, M0) + int64_t{reflect(c, N0)} * M0;
      const int64_t to = r + int64_t{c} * M;
      for (int32_t ch = 0; ch < C; ++ch) x[ch][to] = image[from + ch * int64_t{M0} * N0];
      if (opponent) {
        const double R = x[0][to], G = x[1][to], Bl = x[2][to];
        // For R = 9, G = 3, Bl = 3 the three planes hold 5, 3 and 1.5; the way back below has
        // third = 1 and returns 9, 3, 3.
        x[0][to] = ((R + G) + Bl) / 3.0;
        x[1][to] = (R - Bl) / 2.0;
        x[2][to] = ((R + Bl) - 2.0 * G) / 4.0;
      }
    }
  std::vector<double> sigmas(C, s.sigma);
  // Each factor is the root of the summed squares of that plane's weights, for instance 1/16 +
  // 1/16 + 4/16 = 0.375 for the last.
  if (opponent) sigmas = {s.sigma * std::sqrt(1.0 / 3.0), s.sigma * std::sqrt(0.5), s.sigma * std::sqrt(0.375)};
  std::vector<Plane> result = stage(x, nullptr, opponent ? x[0] : meanOf(x), M, N, s.hard, sigmas, frame);
  if (s.wienerStage) {
    const std::vector<Plane> basic = result;
    result = stage(x, &basic, opponent ? basic[0] : meanOf(basic), M, N, s.wiener, sigmas, frame);
  }
  const int64_t MN0 = int64_t{M0} * N0;
  for (int32_t c = 0; c < N0; ++c)
    for (int32_t r = 0; r < M0; ++r) {
      const int64_t from = r + int64_t{c} * M, to = r + int64_t{c} * M0;
      if (opponent) {
        const double Y = result[0][from], U = result[1][from], V = result[2][from];
        const double third = (V + V) / 3.0;
        const double rgb[3] = {(Y + U) + third, Y - (third + third), (Y - U) + third};
        // Every NaN is written as the same quiet NaN, since arithmetic may leave different sign or
        // payload bits.
        for (int32_t ch = 0; ch < 3; ++ch)
          out[to + ch * MN0] = std::isnan(rgb[ch]) ? std::numeric_limits<double>::quiet_NaN() : rgb[ch];
      } else {
        for (int32_t ch = 0; ch < C; ++ch) out[to + ch * MN0] = result[ch][from];
      }
    }
}

}  // namespace nlstack::oracle
