// The literal stack convolutions: the oracle for the fast paths.
#include "tests/oracle/literal_stackconv.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace nlstack::oracle {
namespace {

// IEEE 754 leaves open which payload survives when two NaNs meet, and GCC
// commutes + and * freely, so with plain operators the payload would follow
// the optimisation flags. These keep the first operand's NaN (the x86
// destination operand): the product's payload over the running sum's, the
// rule every fast path keeps too.
#if defined(__x86_64__)
inline double mulKeepFirst(double a, double b) {
  __asm__("mulsd %1, %0" : "+x"(a) : "xm"(b));
  return a;
}

inline double addKeepFirst(double a, double b) {
  __asm__("addsd %1, %0" : "+x"(a) : "xm"(b));
  return a;
}
#else
// Elsewhere (ARM prefers a signalling NaN to the first operand) the same rule
// spelled out: a NaN operand comes back quieted, the first one when both are.
inline double quieted(double nan) {
  uint64_t bits;
  std::memcpy(&bits, &nan, sizeof bits);
  bits |= uint64_t{1} << 51;
  std::memcpy(&nan, &bits, sizeof bits);
  return nan;
}

inline double mulKeepFirst(double a, double b) {
  if (std::isnan(a)) return quieted(a);
  if (std::isnan(b)) return quieted(b);
  return a * b;
}

inline double addKeepFirst(double a, double b) {
  if (std::isnan(a)) return quieted(a);
  if (std::isnan(b)) return quieted(b);
  return a + b;
}
#endif

// Half of a filter-size element: the double product rounded to single,
// floored in single, then taken as an integer.
int32_t halfSize(double size) {
  const float half = static_cast<float>(size * 0.5);
  return static_cast<int32_t>(std::floor(half));
}

// The stack value as a pixel index, truncated toward zero; NaN and
// everything outside the 32-bit range count as the most negative index.
int32_t stackIndex(double value) {
  if (std::isnan(value) || value <= -2147483649.0 || value >= 2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

int64_t clampTo(int64_t i, int32_t size) {
  if (i < 0) return 0;
  if (i > size - 1) return size - 1;
  return i;
}

// Everything one call needs to address its samples and weights.
struct Geometry {
  int32_t M, N;
  int64_t hr, hc, L, Er, Ec, MN;

  Geometry(int32_t rows, int32_t columns, const double* filterSize) : M(rows), N(columns) {
    hr = halfSize(filterSize[0]);
    hc = halfSize(filterSize[1]);
    const int64_t hn = halfSize(filterSize[2]);
    Er = 2 * hr + 1;
    Ec = 2 * hc + 1;
    L = 2 * hn + 1;
    MN = int64_t{rows} * columns;
  }
  bool hasTaps() const { return L > 0 && Er > 0 && Ec > 0; }

  // Row and column of the pixel a stack value names: column q/M floored in
  // double, the row what is left of q.
  void locate(double v, int64_t* qr, int64_t* qc) const {
    const int32_t q = stackIndex(v);
    *qc = static_cast<int64_t>(std::floor(static_cast<double>(q) / static_cast<double>(M)));
    *qr = int64_t{q} - *qc * M;
  }

  // The image index of tap (dr, dc) around (qr, qc): row and column each moved
  // by its offset and clamped on its own.
  int64_t sample(int64_t qr, int64_t qc, int64_t dr, int64_t dc) const {
    return clampTo(qr + dr, M) + clampTo(qc + dc, N) * M;
  }

  // Kernel b's weight for tap (n, dr, dc): the one at row position hr - dr,
  // column position hc - dc and plane L-1-n of its Er x Ec x L column-major
  // array, so all three axes are mirrored. (Only asked for when there is a
  // weight to read, so the kernel length Kl = Er*Ec*L fits.)
  int64_t weight(int32_t b, int64_t n, int64_t dr, int64_t dc) const {
    const int64_t i = hr - dr, j = hc - dc, k = L - 1 - n;
    return b * (Er * Ec * L) + (k * Ec + j) * Er + i;
  }
};

}  // namespace

void stackConvolve(const double* image, int32_t M, int32_t N, const double* filterBank, int32_t B,
                   const double* filterSize, const double* stack, double* out) {
  const Geometry g(M, N, filterSize);
  if (!g.hasTaps()) return;
  for (int32_t r = 0; r < M; ++r) {
    for (int32_t c = 0; c < N; ++c) {
      const int64_t pix = r + int64_t{c} * M;
      for (int64_t n = 0; n < g.L; ++n) {
        int64_t qr, qc;
        g.locate(stack[pix + n * g.MN], &qr, &qc);
        for (int64_t dr = -g.hr; dr <= g.hr; ++dr) {
          for (int64_t dc = -g.hc; dc <= g.hc; ++dc) {
            const int64_t s = g.sample(qr, qc, dr, dc);
            for (int32_t b = 0; b < B; ++b) {
              // Product rounded to double before the add; never fused.
              const double term = mulKeepFirst(image[s], filterBank[g.weight(b, n, dr, dc)]);
              out[pix + b * g.MN] = addKeepFirst(term, out[pix + b * g.MN]);
            }
          }
        }
      }
    }
  }
}

void stackConvolveAdjoint(const double* images, const double* filterBank, int32_t B, const double* filterSize,
                          int32_t M, int32_t N, const double* stack, double* out) {
  const Geometry g(M, N, filterSize);
  if (!g.hasTaps()) return;
  // Columns outer, rows inner: pixels in ascending linear index, which fixes
  // the order in which the terms reach each output element.
  for (int32_t c = 0; c < N; ++c) {
    for (int32_t r = 0; r < M; ++r) {
      const int64_t pix = r + int64_t{c} * M;
      for (int64_t n = 0; n < g.L; ++n) {
        int64_t qr, qc;
        g.locate(stack[pix + n * g.MN], &qr, &qc);
        for (int64_t dr = -g.hr; dr <= g.hr; ++dr) {
          for (int64_t dc = -g.hc; dc <= g.hc; ++dc) {
            const int64_t s = g.sample(qr, qc, dr, dc);
            for (int32_t b = 0; b < B; ++b) {
              const double term = mulKeepFirst(filterBank[g.weight(b, n, dr, dc)], images[pix + b * g.MN]);
              out[s + b * g.MN] = addKeepFirst(term, out[s + b * g.MN]);
            }
          }
        }
      }
    }
  }
}

}  // namespace nlstack::oracle
