// The literal filter gradient: the oracle for the fast paths. It decodes
// every size, neighbour and weight position itself, written out the long
// way, so that a slip in the shared addressing cannot hide in both.
#include "tests/oracle/literal_filtergrad.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace nlstack::oracle {
namespace {

// The first operand's NaN payload is kept where two NaNs meet (the x86
// destination operand): the sample's in a product, the product's in a sum.
#if defined(__x86_64__)
double productKeepingSample(double sample, double y) {
  __asm__("mulsd %1, %0" : "+x"(sample) : "xm"(y));
  return sample;
}

double sumKeepingTerm(double term, double running) {
  __asm__("addsd %1, %0" : "+x"(term) : "xm"(running));
  return term;
}
#else
// Elsewhere (ARM prefers a signalling NaN to the first operand) the same rule
// written out: a NaN operand comes back quieted, the first one when both are.
double quieted(double nan) {
  uint64_t bits;
  std::memcpy(&bits, &nan, sizeof bits);
  bits |= uint64_t{1} << 51;
  std::memcpy(&nan, &bits, sizeof bits);
  return nan;
}

double productKeepingSample(double sample, double y) {
  if (std::isnan(sample)) return quieted(sample);
  if (std::isnan(y)) return quieted(y);
  return sample * y;
}

double sumKeepingTerm(double term, double running) {
  if (std::isnan(term)) return quieted(term);
  if (std::isnan(running)) return quieted(running);
  return term + running;
}
#endif

// Half a full size: halved in double, rounded to single, floored in single.
int32_t halfOf(double size) {
  const double half = size * 0.5;
  const float rounded = static_cast<float>(half);
  return static_cast<int32_t>(std::floor(rounded));
}

// A stack value as a pixel number: truncated toward zero, and anything that
// is not a number or does not fit 32 bits signed is the most negative one.
int32_t pixelNumber(double value) {
  if (value > -2147483649.0 && value < 2147483648.0) return static_cast<int32_t>(std::trunc(value));
  return INT32_MIN;
}

int64_t clampInto(int64_t v, int64_t count) {
  if (v < 0) return 0;
  if (v > count - 1) return count - 1;
  return v;
}

}  // namespace

void stackFilterGrad(const double* image, int32_t M, int32_t N, const double* images, int32_t B,
                     const double* filterSize, const double* stack, double* out) {
  const int64_t hr = halfOf(filterSize[0]), hc = halfOf(filterSize[1]), hn = halfOf(filterSize[2]);
  const int64_t Er = 2 * hr + 1, Ec = 2 * hc + 1, L = 2 * hn + 1;
  if (Er <= 0 || Ec <= 0 || L <= 0) return;  // no taps, no weights
  const int64_t Kl = Er * Ec * L;
  const int64_t MN = int64_t{M} * N;
  for (int64_t b = 0; b < B; ++b) {
    for (int64_t w = 0; w < Kl; ++w) {
      // Weight w sits at row position i, column position j, plane k of its
      // kernel and weights the tap mirrored on all three axes.
      const int64_t i = w % Er, j = (w / Er) % Ec, k = w / (Er * Ec);
      const int64_t rank = L - 1 - k, dr = hr - i, dc = hc - j;
      double sum = 0.0;
      for (int64_t pix = 0; pix < MN; ++pix) {
        const int64_t q = pixelNumber(stack[pix + rank * MN]);
        const int64_t column = static_cast<int64_t>(std::floor(static_cast<double>(q) / static_cast<double>(M)));
        const int64_t row = q - column * M;
        const int64_t sample = clampInto(row + dr, M) + clampInto(column + dc, N) * M;
        sum = sumKeepingTerm(productKeepingSample(image[sample], images[pix + b * MN]), sum);
      }
      out[w + b * Kl] = sum;
    }
  }
}

}  // namespace nlstack::oracle
