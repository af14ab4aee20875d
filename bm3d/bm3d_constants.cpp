/*
 * Builds the tables a filter stage reads and converts pixels between R, G, B and opponent colours.
 * runStage makes the DCT, its transpose and the window once per stage, and its threads share them
 * through FilterJob. bm3dDenoiseWith applies the forward transform before the stages and the
 * inverse after them.
 */
#include "bm3d/bm3d_constants.h"

#include <cmath>
#include <limits>

namespace nlstack {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kKaiserBeta = 2.0;

// The modified Bessel function I0 by its series, 30 terms.
double besselI0(double z) {
  const double q = (z / 2.0) * (z / 2.0);
  // Term k is q^k / (k!)^2, so each comes from the one before by a factor q / k^2.
  double term = 1.0, sum = 1.0;
  for (int k = 1; k <= 30; ++k) {
    term = (term * q) / static_cast<double>(k * k);
    sum = sum + term;
  }
  return sum;
}

}  // namespace

std::vector<double> dctMatrix(int32_t B) {
  std::vector<double> d(static_cast<std::size_t>(B) * B);
  for (int32_t k = 0; k < B; ++k) {
    // Row 0 gets the smaller scale so that every row has unit length, which makes the transpose
    // the inverse.
    const double a = std::sqrt((k == 0 ? 1.0 : 2.0) / B);
    for (int32_t i = 0; i < B; ++i) d[k * B + i] = a * std::cos((kPi * static_cast<double>((2 * i + 1) * k)) / (2.0 * B));
  }
  return d;
}

std::vector<double> transposed(const std::vector<double>& matrix, int32_t B) {
  std::vector<double> t(matrix.size());
  for (int32_t k = 0; k < B; ++k)
    for (int32_t i = 0; i < B; ++i) t[i * B + k] = matrix[k * B + i];
  return t;
}

std::vector<double> kaiserWindow(int32_t B) {
  std::vector<double> w1(B, 1.0);
  // A block of one pixel keeps weight 1, as B - 1 would divide by zero below.
  if (B > 1) {
    const double norm = besselI0(kKaiserBeta);
    for (int32_t i = 0; i < B; ++i) {
      // x runs from exactly -1 to 1 (B = 8: 14 / 7 - 1 = 1 at i = 7), so the root's argument never
      // goes negative.
      const double x = (2.0 * i) / (B - 1) - 1.0;
      w1[i] = besselI0(kKaiserBeta * std::sqrt(1.0 - x * x)) / norm;
    }
  }
  std::vector<double> w(static_cast<std::size_t>(B) * B);
  for (int32_t j = 0; j < B; ++j)
    for (int32_t i = 0; i < B; ++i) w[j * B + i] = w1[i] * w1[j];
  return w;
}

void opponentForward(double R, double G, double B, double* Y, double* U, double* V) {
  *Y = ((R + G) + B) / 3.0;
  *U = (R - B) / 2.0;
  *V = ((R + B) - 2.0 * G) / 4.0;
}

void opponentInverse(double Y, double U, double V, double* R, double* G, double* B) {
  // R = 9, G = 0, B = 3 gives Y = 4, U = 3, V = 3; third = 2 then returns 9, 0, 3.
  const double third = (V + V) / 3.0;  // 2V/3
  // A NaN comes back as the quiet NaN: which payload an addition keeps
  // depends on the order the compiler gives its operands.
  auto plain = [](double x) { return x != x ? std::numeric_limits<double>::quiet_NaN() : x; };
  *R = plain((Y + U) + third);
  *B = plain((Y - U) + third);
  *G = plain(Y - (third + third));
}

// For independent noise each factor is the root of the summed squared weights; for V, (1 + 1 + 4)
// / 16 = 0.375.
void opponentSigmas(double sigma, double* sigmas) {
  sigmas[0] = sigma * std::sqrt(1.0 / 3.0);
  sigmas[1] = sigma * std::sqrt(0.5);
  sigmas[2] = sigma * std::sqrt(0.375);
}

}  // namespace nlstack
