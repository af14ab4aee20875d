// Random stack-convolution problems and calls of both entry points through the
// embedded host, shared by the stackgather and stackscatter tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "stackconv/stack_geometry.h"
#include "test_support.h"

namespace nlstack::testing {

inline double fromBits(uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// One call's worth of inputs. The arrays hold exactly what the caller must
// supply, so ASan flags any read past them.
struct StackProblem {
  int32_t M = 0, N = 0, B = 0;
  double imageSize[2] = {0, 0};  // stackscatter's image size as passed
  double batch = 0;              // batch size as passed
  double filterSize[3] = {0, 0, 0};
  HalfSizes h{0, 0, 0};
  int32_t L = 0;                 // stack columns read (0 when the stack has no planes)
  int64_t Kl = 0;                // weights per kernel (0 when there are no taps)
  std::vector<double> bank;      // B * Kl
  std::vector<double> stack;     // L * MN
  std::vector<double> pixels;    // gather: the M x N image; scatter: MN * B images
  int64_t MN() const { return int64_t{M} * N; }
};

class StackRandom {
 public:
  explicit StackRandom(uint64_t seed) : engine_(seed) {}

  int32_t below(int32_t n) { return static_cast<int32_t>(engine_() % static_cast<uint64_t>(n)); }
  bool chance(int32_t percent) { return below(100) < percent; }
  // Uniform in [-1, 1) from 53 random bits, independent of the library's distributions.
  double unit() { return static_cast<double>(engine_() >> 11) * 0x1p-52 - 1.0; }

  // Mostly ordinary values, with the NaN payloads, infinities, huge, tiny and
  // signed-zero values that must survive every path unchanged; about one in
  // `odds` is special.
  double pixel(int32_t odds = 40) {
    if (below(odds) != 0) return chance(10) ? static_cast<double>(below(7) - 3) : unit() * 8.0;
    switch (below(9)) {
      case 0: return fromBits(0x7ff8000000000001ull);
      case 1: return fromBits(0xfff80000deadbeefull);
      case 2: return fromBits(0x7ff0000000000123ull);  // signalling
      case 3: return std::numeric_limits<double>::infinity();
      case 4: return -std::numeric_limits<double>::infinity();
      case 5: return 1e300 * unit();
      case 6: return 4.9e-324 * below(5);
      case 7: return -0.0;
      default: return 1e-310 * unit();
    }
  }

  // Finite weights (a NaN weight times a NaN pixel has no defined payload),
  // some large enough to overflow a product and some subnormal.
  double weight() {
    switch (below(20)) {
      case 0: return 0.0;
      case 1: return 1e200 * unit();
      case 2: return 1e-200 * unit();
      case 3: return 0.5 * (below(5) - 2);
      default: return unit();
    }
  }

  // A stack-neighbourhood value: usually a pixel, sometimes anything at all.
  double neighbour(int64_t MN) {
    switch (below(24)) {
      case 0: return std::numeric_limits<double>::quiet_NaN();
      case 1: return std::numeric_limits<double>::infinity();
      case 2: return -std::numeric_limits<double>::infinity();
      case 3: return -1.0;
      case 4: return static_cast<double>(MN);
      case 5: return -1000.5 - below(1000);
      case 6: return 1e300;
      case 7: return 2147483648.0;
      case 8: return -2147483649.0;
      case 9: return static_cast<double>(below(static_cast<int32_t>(MN) + 1)) - 0.5;  // -0.5 .. MN-0.5
      case 10: return static_cast<double>(below(static_cast<int32_t>(MN))) + 0.9;
      case 11: return static_cast<double>(MN + below(50));
      default: return static_cast<double>(below(static_cast<int32_t>(MN)));
    }
  }

  // A filter-size element: odd, even, fractional, just below an even number,
  // zero or negative.
  double filterSizeElement(bool plane) {
    static const double kRowColumn[] = {1, 1, 2, 3, 3, 4, 5, 0, 1.99999999, 3.9, 2.5, -1, 0.5};
    static const double kPlane[] = {1, 1, 2, 3, 3, 4, 5, 0, 1.99999999, 2.5, -1};
    return plane ? kPlane[below(sizeof kPlane / sizeof kPlane[0])]
                 : kRowColumn[below(sizeof kRowColumn / sizeof kRowColumn[0])];
  }

  std::mt19937_64& engine() { return engine_; }

 private:
  std::mt19937_64 engine_;
};

// Fills the sizes derived from M, N, B and the filter size.
inline void deriveSizes(StackProblem& p) {
  p.h = decodeHalfSizes(p.filterSize);
  const int32_t Er = 2 * p.h.hr + 1, Ec = 2 * p.h.hc + 1, L = 2 * p.h.hn + 1;
  p.L = L > 0 ? L : 0;
  p.Kl = (Er > 0 && Ec > 0 && L > 0) ? int64_t{Er} * Ec * L : 0;
}

struct ProblemShape {
  int32_t maxSide = 6;   // M and N up to this, sometimes 0
  int32_t maxBatch = 4;  // B from 0 up to this
};

// A random problem; `scatter` lays the pixels out as B images of MN.
inline StackProblem randomProblem(StackRandom& rng, bool scatter, bool specialValues = true,
                                  ProblemShape shape = ProblemShape{}) {
  StackProblem p;
  p.M = rng.chance(5) ? 0 : 1 + rng.below(shape.maxSide);
  p.N = rng.chance(5) ? 0 : 1 + rng.below(shape.maxSide);
  p.B = rng.below(shape.maxBatch + 1);
  p.batch = p.B + (rng.chance(30) ? 0.7 : 0.0);
  p.imageSize[0] = p.M + (rng.chance(30) ? 0.9 : 0.0);
  p.imageSize[1] = p.N + (rng.chance(30) ? 0.2 : 0.0);
  for (int i = 0; i < 3; ++i) p.filterSize[i] = rng.filterSizeElement(i == 2);
  deriveSizes(p);
  const int64_t MN = p.MN();
  p.bank.resize(static_cast<std::size_t>(p.B * p.Kl));
  for (double& w : p.bank) w = specialValues ? rng.weight() : rng.unit();
  p.stack.resize(static_cast<std::size_t>(p.L * MN));
  for (double& v : p.stack) v = specialValues ? rng.neighbour(MN) : static_cast<double>(rng.below(static_cast<int32_t>(MN)));
  p.pixels.resize(static_cast<std::size_t>(scatter ? MN * p.B : MN));
  // Special values everywhere in some problems, rare or absent in others.
  const int32_t odds = rng.chance(40) ? 40 : (rng.chance(50) ? 1000 : INT32_MAX);
  for (double& v : p.pixels) v = specialValues ? rng.pixel(odds) : rng.unit();
  return p;
}

// The problem's arrays in the host, each exactly as large as its content.
inline mxArray* bankArray(const StackProblem& p) { return embedded::makeDouble(p.bank.size(), 1, p.bank); }
inline mxArray* stackArray(const StackProblem& p) {
  return embedded::makeDouble(static_cast<std::size_t>(p.MN()), static_cast<std::size_t>(p.L), p.stack);
}
inline mxArray* filterSizeArray(const StackProblem& p) {
  return embedded::makeRow({p.filterSize[0], p.filterSize[1], p.filterSize[2]});
}

struct CountCase {
  int nrhs;
  int nlhs;
  const char* message;
};

// A wrong argument count gives its message and neither reads nor creates
// anything.
inline void expectCountErrors(embedded::EntryFunction entry, const std::vector<CountCase>& cases) {
  for (const CountCase& c : cases) {
    embedded::resetHost();
    std::vector<const mxArray*> inputs;
    for (int i = 0; i < c.nrhs; ++i) inputs.push_back(embedded::makeRow({1, 1, 1}));
    const auto result = embedded::callEntry(entry, c.nlhs, inputs);
    EXPECT_TRUE(result.failed) << c.nrhs << " inputs, " << c.nlhs << " outputs";
    EXPECT_EQ(result.message, c.message) << c.nrhs << " inputs, " << c.nlhs << " outputs";
    EXPECT_TRUE(embedded::coreHostCalls().empty()) << c.nrhs << " inputs, " << c.nlhs << " outputs";
    for (mxArray* out : result.outputs) EXPECT_EQ(out, nullptr);
  }
}

inline embedded::CallResult callGather(const StackProblem& p) {
  return embedded::callEntry(stackgatherEntry, 1,
                             {embedded::makeDouble(static_cast<std::size_t>(p.M), static_cast<std::size_t>(p.N), p.pixels),
                              bankArray(p), embedded::makeRow({p.batch}), filterSizeArray(p), stackArray(p)});
}

inline embedded::CallResult callScatter(const StackProblem& p) {
  return embedded::callEntry(stackscatterEntry, 1,
                             {embedded::makeDouble(static_cast<std::size_t>(p.MN()), static_cast<std::size_t>(p.B), p.pixels),
                              bankArray(p), embedded::makeRow({p.batch}), filterSizeArray(p),
                              embedded::makeRow({p.imageSize[0], p.imageSize[1]}), stackArray(p)});
}

// The single output of a successful call, checked to be MN x B.
inline std::vector<double> outputOf(const embedded::CallResult& result, const StackProblem& p) {
  EXPECT_FALSE(result.failed) << result.message;
  if (result.failed || result.outputs.empty() || result.outputs[0] == nullptr) return {};
  EXPECT_EQ(embedded::arrayRows(result.outputs[0]), static_cast<std::size_t>(p.MN()));
  EXPECT_EQ(embedded::arrayColumns(result.outputs[0]), static_cast<std::size_t>(p.B));
  return embedded::arrayValues(result.outputs[0]);
}

// Problem b of a multi-kernel problem: kernel b alone, and for the scatter
// image b alone.
inline StackProblem singleKernel(const StackProblem& p, int32_t b, bool scatter) {
  StackProblem q = p;
  q.B = 1;
  q.batch = 1;
  q.bank.assign(p.bank.begin() + b * p.Kl, p.bank.begin() + (b + 1) * p.Kl);
  if (scatter) q.pixels.assign(p.pixels.begin() + b * p.MN(), p.pixels.begin() + (b + 1) * p.MN());
  return q;
}

inline std::vector<double> columnOf(const std::vector<double>& values, int64_t rows, int32_t b) {
  return std::vector<double>(values.begin() + b * rows, values.begin() + (b + 1) * rows);
}

inline std::string describe(const StackProblem& p, int trial) {
  std::ostringstream text;
  text << "trial " << trial << ": " << p.M << " x " << p.N << " (image size " << p.imageSize[0] << ", "
       << p.imageSize[1] << "), batch " << p.batch << ", filter size " << p.filterSize[0] << ", " << p.filterSize[1]
       << ", " << p.filterSize[2];
  return text.str();
}

// The 3 x 3 image holding 1 .. 9 in linear order.
inline std::vector<double> oneToNine() { return {1, 2, 3, 4, 5, 6, 7, 8, 9}; }

// A problem on a given image with a fixed bank and a stack of one value
// everywhere or the identity.
inline StackProblem fixedProblem(int32_t M, int32_t N, std::vector<double> filterSize, std::vector<double> bank,
                                 int32_t B, std::vector<double> pixels) {
  StackProblem p;
  p.M = M;
  p.N = N;
  p.B = B;
  p.batch = B;
  p.imageSize[0] = M;
  p.imageSize[1] = N;
  for (int i = 0; i < 3; ++i) p.filterSize[i] = filterSize[i];
  deriveSizes(p);
  p.bank = std::move(bank);
  p.stack.resize(static_cast<std::size_t>(p.L * p.MN()));
  for (std::size_t i = 0; i < p.stack.size(); ++i) p.stack[i] = static_cast<double>(i % static_cast<std::size_t>(p.MN()));
  p.pixels = std::move(pixels);
  return p;
}

}  // namespace nlstack::testing
