// The fast stack convolutions against the literal stages, bit for bit, on
// every instruction set this CPU has (the AVX-512 kernels emulated too) and
// at several thread counts.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "runtime/simd_level.h"
#include "stackconv/stack_convolve.h"
#include "stackconv/stack_convolve_adjoint.h"
#include "stackconv/stack_convolve_plan.h"
#include "simd_levels.h"
#include "test_support.h"
#include "wide_stack_lanes.h"
#include "tests/oracle/literal_stackconv.h"

namespace nlstack::testing {
namespace {

using embedded::callEntry;
using embedded::makeDouble;
using embedded::makeRow;

// Every (instruction set, thread count) the fast paths must agree under;
// with `kernels`, that kernel set instead of the instruction set's.
struct Setting {
  TestLevel level;
  int threads;
  const stackkernels::KernelSet* kernels = nullptr;
};
std::vector<Setting> settings() {
  std::vector<Setting> all;
  for (const TestLevel& level : testLevels())
    for (int threads : {1, 2, 3, 8}) all.push_back({level, threads});
  return all;
}
// The stages as they run, plus the AVX-512 shape over plain arrays.
std::vector<Setting> settingsWithWideLanes() {
  std::vector<Setting> all = settings();
  for (int threads : {1, 3}) all.push_back({{SimdLevel::Avx512, false}, threads, &wideStackKernels()});
  return all;
}
std::string describe(const Setting& s) {
  return (s.kernels != nullptr ? std::string("8-lane arrays") : s.level.name()) + ", " + std::to_string(s.threads) +
         " threads";
}

double nanWithPayload(uint64_t payload, bool negative = false, bool quiet = true) {
  uint64_t bits = 0x7FF0000000000000ull | (payload & 0x0007FFFFFFFFFFFFull) | (quiet ? 0x0008000000000000ull : 0);
  if (bits == 0x7FF0000000000000ull) bits |= 1;  // keep it a NaN
  if (negative) bits |= 0x8000000000000000ull;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// The oracle pins which NaN payload survives (the product's over the running
// sum's, the source order inside a product), so payloads compare exactly.
void expectMatchesOracle(const std::vector<double>& expected, const std::vector<double>& actual,
                         const std::string& context) {
  SCOPED_TRACE(context);
  EXPECT_SAME_BITS(expected, actual);
}

struct Case {
  int32_t M = 1, N = 1, B = 1;
  HalfSizes h{0, 0, 0};
  // As a module receives it; the oracle decodes it itself. Empty: 2h+1.
  std::vector<double> filterSize;
  std::vector<double> image, bank, stack, images, initial;
  std::string what;
  int64_t MN() const { return int64_t{M} * N; }
  int64_t L() const { return 2 * int64_t{h.hn} + 1; }
  int64_t Kl() const { return L() > 0 && h.hr >= 0 && h.hc >= 0 ? L() * (2 * h.hr + 1) * (2 * h.hc + 1) : 0; }
};

class ValueSource {
 public:
  explicit ValueSource(uint32_t seed) : rng_(seed) {}
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
  // Mostly ordinary numbers, with NaNs of several payloads (quiet and
  // signalling, both signs), infinities, huge, tiny and signed zeros.
  double value(int specialPercent) {
    if (pick(100) >= specialPercent) return uniform(-2.0, 2.0);
    switch (pick(10)) {
      case 0: return nanWithPayload(0x1234);
      case 1: return nanWithPayload(0xBEEF, true);
      case 2: return nanWithPayload(0x5, false, false);
      case 3: return std::numeric_limits<double>::infinity();
      case 4: return -std::numeric_limits<double>::infinity();
      case 5: return uniform(-1.0, 1.0) * 1e300;
      case 6: return uniform(-1.0, 1.0) * 1e-310;
      case 7: return -0.0;
      case 8: return 0.0;
      default: return nanWithPayload(0x7FFFF + pick(3));
    }
  }
  std::vector<double> values(int64_t count, int specialPercent) {
    std::vector<double> v(static_cast<std::size_t>(count));
    for (double& x : v) x = value(specialPercent);
    return v;
  }

 private:
  std::mt19937 rng_;
};

// A stack of the given kind: 0 identity, 1 near neighbours (as the matching
// modules give), 2 anywhere in the image, 3 outside the image, fractional,
// NaN and beyond the 32-bit range.
std::vector<double> makeStack(ValueSource& src, int32_t M, int32_t N, int64_t L, int kind) {
  const int64_t MN = int64_t{M} * N;
  std::vector<double> stack(static_cast<std::size_t>(MN * (L > 0 ? L : 0)));
  for (int64_t n = 0; n < L; ++n)
    for (int64_t pix = 0; pix < MN; ++pix) {
      double v = static_cast<double>(pix);
      if (kind == 1 && n > 0) {
        const int64_t r = pix % M + src.pick(7) - 3, c = pix / M + src.pick(7) - 3;
        v = static_cast<double>((r < 0 ? 0 : r >= M ? M - 1 : r) + (c < 0 ? 0 : c >= N ? N - 1 : c) * M);
      } else if (kind == 2) {
        v = src.pick(static_cast<int>(MN));
      } else if (kind == 3) {
        // Near the ends of the 32-bit range: truncation, the reciprocal
        // decoding and its correction at multiples of M.
        const double extremes[] = {2147483647.0, 2147483647.9, -2147483648.0, -2147483648.9, -2147483649.0,
                                   2147483648.0, double(2147483647 / M * M), double(2147483647 / M * M - 1),
                                   double(-2147483647 / M * M), double(-2147483647 / M * M - 1)};
        switch (src.pick(9)) {
          case 7: v = extremes[src.pick(10)]; break;
          case 0: v = -1.0 - src.pick(3 * static_cast<int>(MN)); break;
          case 1: v = static_cast<double>(MN + src.pick(3 * static_cast<int>(MN))); break;
          case 2: v = src.uniform(-2.0, static_cast<double>(MN) + 2.0); break;
          case 3: v = std::numeric_limits<double>::quiet_NaN(); break;
          case 4: v = src.pick(2) ? 3e9 : -3e9; break;
          case 5: v = -0.5; break;
          default: v = src.pick(static_cast<int>(MN));
        }
      }
      stack[static_cast<std::size_t>(pix + n * MN)] = v;
    }
  return stack;
}

Case randomCase(uint32_t seed) {
  ValueSource src(seed);
  Case c;
  const int32_t sizes[] = {1, 2, 3, 5, 8, 13, 17, 24, 31, 40};
  c.M = sizes[src.pick(10)];
  c.N = sizes[src.pick(10)];
  c.B = src.pick(10);  // 0 .. 9
  const double fullSizes[] = {-1.0, 0.0, 1.0, 1.99999999, 2.0, 3.0, 3.9, 5.0, 6.0};
  c.filterSize = {fullSizes[src.pick(9)], fullSizes[src.pick(9)], fullSizes[src.pick(8)]};
  c.h = decodeHalfSizes(c.filterSize.data());
  if (src.pick(4) == 0) {  // square windows too
    c.h.hr = c.h.hc = std::max(c.h.hr, c.h.hc);
    c.filterSize[0] = c.filterSize[1] = 2.0 * c.h.hr + 1;
  }
  const int stackKind = src.pick(4);
  const int special = src.pick(3) * 3;  // 0, 3 or 6 percent special values
  c.image = src.values(c.MN(), special);
  c.images = src.values(c.MN() * c.B, special);
  c.bank = src.values(c.Kl() * c.B, special);
  c.stack = makeStack(src, c.M, c.N, c.L(), stackKind);
  c.initial = src.pick(3) == 0 ? src.values(c.MN() * c.B, special) : std::vector<double>(c.MN() * c.B, 0.0);
  c.what = "seed " + std::to_string(seed) + ": M=" + std::to_string(c.M) + " N=" + std::to_string(c.N) +
           " B=" + std::to_string(c.B) + " h=(" + std::to_string(c.h.hr) + "," + std::to_string(c.h.hc) + "," +
           std::to_string(c.h.hn) + ") stack kind " + std::to_string(stackKind);
  return c;
}

// A peer-like case at the benchmark's filter size: 7 x 7 x 9 taps.
Case peerCase(int32_t B, uint32_t seed) {
  ValueSource src(seed);
  Case c;
  c.M = 37;
  c.N = 29;
  c.B = B;
  c.h = HalfSizes{3, 3, 4};
  c.image = src.values(c.MN(), 1);
  c.images = src.values(c.MN() * B, 1);
  c.bank = src.values(c.Kl() * B, 1);
  c.stack = makeStack(src, c.M, c.N, c.L(), 1);
  c.initial.assign(c.MN() * B, 0.0);
  c.what = "peer-like 37 x 29, B=" + std::to_string(B);
  return c;
}

std::vector<double> filterSizeOf(const Case& c) {
  if (!c.filterSize.empty()) return c.filterSize;
  return {2.0 * c.h.hr + 1, 2.0 * c.h.hc + 1, 2.0 * c.h.hn + 1};
}
std::vector<double> oracleGather(const Case& c) {
  std::vector<double> out = c.initial;
  oracle::stackConvolve(c.image.data(), c.M, c.N, c.bank.data(), c.B, filterSizeOf(c).data(), c.stack.data(),
                        out.data());
  return out;
}
std::vector<double> oracleScatter(const Case& c) {
  std::vector<double> out = c.initial;
  oracle::stackConvolveAdjoint(c.images.data(), c.bank.data(), c.B, filterSizeOf(c).data(), c.M, c.N,
                               c.stack.data(), out.data());
  return out;
}

// The transpose over `kernels` in the given number of runs, from the case's
// initial output.
std::vector<double> scatterInRuns(const stackkernels::KernelSet& kernels, const Case& c, int runs) {
  std::vector<double> out = c.initial;
  stackConvolveAdjointWith(kernels, c.images.data(), c.bank.data(), c.B, c.h, c.M, c.N, c.stack.data(), out.data(),
                           runs);
  return out;
}

void expectStagesMatch(const Case& c) {
  const std::vector<double> gather = oracleGather(c), scatter = oracleScatter(c);
  for (const Setting& s : settingsWithWideLanes()) {
    ScopedLevel level(s.level);
    ScopedEnv threads("NLSTACK_THREADS", std::to_string(s.threads));
    std::vector<double> out = c.initial;
    if (s.kernels != nullptr)
      stackConvolveWith(*s.kernels, c.image.data(), c.M, c.N, c.bank.data(), c.B, c.h, c.stack.data(), out.data());
    else
      stackConvolve(c.image.data(), c.M, c.N, c.bank.data(), c.B, c.h, c.stack.data(), out.data());
    expectMatchesOracle(gather, out, "stackConvolve, " + c.what + ", " + describe(s));
    out = c.initial;
    if (s.kernels != nullptr)
      stackConvolveAdjointWith(*s.kernels, c.images.data(), c.bank.data(), c.B, c.h, c.M, c.N, c.stack.data(),
                               out.data());
    else
      stackConvolveAdjoint(c.images.data(), c.bank.data(), c.B, c.h, c.M, c.N, c.stack.data(), out.data());
    expectMatchesOracle(scatter, out, "stackConvolveAdjoint, " + c.what + ", " + describe(s));
  }
}

class FastStackconvTest : public HostTest {};

TEST_F(FastStackconvTest, StagesMatchTheLiteralStagesOnRandomInputs) {
  for (uint32_t seed = 1; seed <= 70; ++seed) expectStagesMatch(randomCase(seed));
}

TEST_F(FastStackconvTest, StagesMatchTheLiteralStagesOnPeerLikeStacks) {
  for (int32_t B : {1, 2, 8, 9}) expectStagesMatch(peerCase(B, 100 + B));
}

// The one-kernel paths read a window column as vectors of rows, then halves
// for the rest, with the row loop unrolled for the common heights: every
// window height from 1 to 13 rows, near-neighbour and anywhere stacks
// (borders clamp rows and columns) and stack values beyond the image and the
// 32-bit range (the forward path decodes them as vectors).
TEST_F(FastStackconvTest, OneKernelWindowsOfEveryHeightMatch) {
  for (int32_t hr = 0; hr <= 6; ++hr)
    for (int kind : {1, 2, 3}) {
      Case c = peerCase(1, 200 + hr);
      c.h = HalfSizes{hr, 1, 1};
      ValueSource src(300 + hr);
      c.bank = src.values(c.Kl(), 2);
      c.stack = makeStack(src, c.M, c.N, c.L(), kind);
      c.what = "one kernel, h=(" + std::to_string(hr) + ",1,1), stack kind " + std::to_string(kind);
      expectStagesMatch(c);
    }
}

// With one kernel on one run, output columns spaced a multiple of 64 rows
// apart are copied out with a wider spacing, as many as the scratch bound
// allows, and the rest written in place: windows on either side, across the
// two and clamped at the borders; split into runs (threads, or runs of more
// threads than the call has), every column is written in place.
TEST_F(FastStackconvTest, OneKernelTransposeOverPaddedColumnsMatches) {
  struct Shape {
    int32_t M, N;
    HalfSizes h;
  };
  const Shape shapes[] = {{64, 24, {3, 3, 4}}, {128, 12, {3, 3, 4}}, {64, 24, {1, 1, 1}}, {64, 9, {2, 3, 0}}};
  uint32_t seed = 900;
  for (const Shape& sh : shapes)
    for (int kind : {1, 2, 3}) {
      ValueSource src(seed++);
      Case c;
      c.M = sh.M;
      c.N = sh.N;
      c.B = 1;
      c.h = sh.h;
      c.image = src.values(c.MN(), 2);
      c.images = src.values(c.MN(), 2);
      c.bank = src.values(c.Kl(), 2);
      c.stack = makeStack(src, c.M, c.N, c.L(), kind);
      c.initial = src.values(c.MN(), 2);
      c.what = "one kernel, " + std::to_string(c.M) + " x " + std::to_string(c.N) + ", h=(" + std::to_string(c.h.hr) +
               "," + std::to_string(c.h.hc) + "," + std::to_string(c.h.hn) + "), stack kind " + std::to_string(kind);
      expectStagesMatch(c);
      const std::vector<double> scatter = oracleScatter(c);
      for (const TestLevel& level : testLevels())
        for (int runs : {1, 5, 64}) {
          ScopedLevel scoped(level);
          ScopedEnv threads("NLSTACK_THREADS", "2");
          expectMatchesOracle(scatter, scatterInRuns(dispatchedKernelSet(), c, runs),
                              c.what + ", " + level.name() + ", runs of " + std::to_string(runs));
        }
    }
}

// The transpose hands out runs of output columns, narrowing towards the
// last (the calling thread copies the columns under its workspace), and
// tests the ranks of 4 pixels against a run as vectors: up to 16 ranks for
// one kernel, 32 for several, one by one beyond; the threads fill the table
// of pixel columns as they come up, and compute a column nobody has filled. Odd widths, more threads
// than columns, rank counts on both sides of both limits, stacks beyond the
// image and the 32-bit range, NaN and special values.
TEST_F(FastStackconvTest, TransposeRunsMatchAtOddWidthsRankLimitsAndThreadCounts) {
  struct Shape {
    int32_t M, N, B, hn;
  };
  const Shape shapes[] = {{9, 61, 1, 7},  {9, 61, 1, 8},  {6, 5, 3, 15}, {5, 47, 2, 16},
                          {13, 3, 1, 2},  {4, 97, 8, 1},  {7, 1, 2, 3},  {11, 29, 9, 4}};
  uint32_t seed = 700;
  for (const Shape& sh : shapes)
    for (int kind : {1, 3}) {
      ValueSource src(seed++);
      Case c;
      c.M = sh.M;
      c.N = sh.N;
      c.B = sh.B;
      c.h = HalfSizes{1, 1, sh.hn};
      c.image = src.values(c.MN(), 3);
      c.images = src.values(c.MN() * c.B, 3);
      c.bank = src.values(c.Kl() * c.B, 3);
      c.stack = makeStack(src, c.M, c.N, c.L(), kind);
      c.initial.assign(c.MN() * c.B, 0.0);
      c.what = std::to_string(c.M) + " x " + std::to_string(c.N) + ", B=" + std::to_string(c.B) + ", L=" +
               std::to_string(c.L()) + ", stack kind " + std::to_string(kind);
      expectStagesMatch(c);
      // The runs of more threads than the call has, as the benchmark times
      // them; and a column table that no thread fills, so that every column
      // is computed by the threads that scan it.
      const std::vector<double> scatter = oracleScatter(c);
      for (const TestLevel& level : testLevels())
        for (int runs : {5, 64}) {
          ScopedLevel scoped(level);
          ScopedEnv threads("NLSTACK_THREADS", "2");
          expectMatchesOracle(scatter, scatterInRuns(dispatchedKernelSet(), c, runs),
                              c.what + ", " + level.name() + ", runs of " + std::to_string(runs));
          stackkernels::KernelSet unfilled = dispatchedKernelSet();
          unfilled.columnQRanges = [](const stackkernels::Geometry&, const double*, int32_t*, int64_t, int64_t) {};
          expectMatchesOracle(scatter, scatterInRuns(unfilled, c, runs),
                              c.what + ", " + level.name() + ", table not filled");
        }
    }
}

// The payload rule itself, independent of how the oracle was compiled: a
// product keeps its first operand's NaN (forward: the sample, adjoint: the
// weight), a sum keeps the newer term's.
TEST_F(FastStackconvTest, NaNPayloadsFollowTheLiteralOperandOrder) {
  const double older = nanWithPayload(0x111), newer = nanWithPayload(0x222, true), sample = nanWithPayload(0x333);
  for (const Setting& s : settings()) {
    ScopedLevel level(s.level);
    ScopedEnv threads("NLSTACK_THREADS", std::to_string(s.threads));
    for (int32_t B : {1, 2, 5, 8}) {
      // 4 x 3 image, filter 1 x 1 x 3: taps use planes 2, 1, 0.
      const int32_t M = 4, N = 3, MN = 12;
      std::vector<double> bank(3 * B), image(MN, 1.0), images(MN * B, 1.0), stack(3 * MN);
      for (int32_t k = 0; k < B; ++k) {
        bank[3 * k + 2] = older;
        bank[3 * k + 1] = newer;
        bank[3 * k + 0] = 0.5;
      }
      for (int32_t i = 0; i < 3 * MN; ++i) stack[i] = i % MN;
      std::vector<double> out(MN * B, 0.0);
      stackConvolve(image.data(), M, N, bank.data(), B, HalfSizes{0, 0, 1}, stack.data(), out.data());
      for (double v : out) EXPECT_EQ(bitsOf(v), bitsOf(newer)) << describe(s) << " B=" << B;
      out.assign(MN * B, 0.0);
      stackConvolveAdjoint(images.data(), bank.data(), B, HalfSizes{0, 0, 1}, M, N, stack.data(), out.data());
      for (double v : out) EXPECT_EQ(bitsOf(v), bitsOf(newer)) << describe(s) << " B=" << B;
      // NaN weights on NaN samples.
      std::vector<double> weights(B, newer), nanImage(MN, sample), nanImages(MN * B, sample);
      out.assign(MN * B, 0.0);
      stackConvolve(nanImage.data(), M, N, weights.data(), B, HalfSizes{0, 0, 0}, stack.data(), out.data());
      for (double v : out) EXPECT_EQ(bitsOf(v), bitsOf(sample)) << describe(s) << " B=" << B;
      out.assign(MN * B, 0.0);
      stackConvolveAdjoint(nanImages.data(), weights.data(), B, HalfSizes{0, 0, 0}, M, N, stack.data(), out.data());
      for (double v : out) EXPECT_EQ(bitsOf(v), bitsOf(newer)) << describe(s) << " B=" << B;
    }
  }
}

// Through the module entries, with well-formed arguments.
TEST_F(FastStackconvTest, EntriesMatchTheLiteralStages) {
  struct Shape {
    int32_t M, N, B;
    double rows, cols, planes;
  };
  const Shape shapes[] = {{19, 23, 8, 7, 7, 9}, {16, 1, 1, 3, 3, 3}, {1, 17, 3, 5, 2, 1}, {24, 31, 1, 7, 7, 9},
                          {9, 8, 9, 4, 3, 5}};
  uint32_t seed = 500;
  for (const Shape& sh : shapes) {
    ValueSource src(seed++);
    Case c;
    c.M = sh.M;
    c.N = sh.N;
    c.B = sh.B;
    const std::vector<double> filterSize{sh.rows, sh.cols, sh.planes};
    c.filterSize = filterSize;
    c.h = decodeHalfSizes(filterSize.data());
    c.image = src.values(c.MN(), 4);
    c.images = src.values(c.MN() * c.B, 4);
    c.bank = src.values(c.Kl() * c.B, 4);
    c.stack = makeStack(src, c.M, c.N, c.L(), 1);
    c.initial.assign(c.MN() * c.B, 0.0);
    const std::vector<double> gather = oracleGather(c), scatter = oracleScatter(c);
    for (const Setting& s : settings()) {
      ScopedLevel level(s.level);
      ScopedEnv threads("NLSTACK_THREADS", std::to_string(s.threads));
      auto forward = callEntry(stackgatherEntry, 1,
                               {makeDouble(c.M, c.N, c.image), makeDouble(c.Kl(), c.B, c.bank), makeRow({double(c.B)}),
                                makeRow(filterSize), makeDouble(c.MN(), c.L(), c.stack)});
      ASSERT_FALSE(forward.failed) << forward.message;
      expectMatchesOracle(gather, embedded::arrayValues(forward.outputs[0]), "stackgather, " + describe(s));
      auto adjoint = callEntry(stackscatterEntry, 1,
                               {makeDouble(c.MN(), c.B, c.images), makeDouble(c.Kl(), c.B, c.bank),
                                makeRow({double(c.B)}), makeRow(filterSize), makeRow({double(c.M), double(c.N)}),
                                makeDouble(c.MN(), c.L(), c.stack)});
      ASSERT_FALSE(adjoint.failed) << adjoint.message;
      expectMatchesOracle(scatter, embedded::arrayValues(adjoint.outputs[0]), "stackscatter, " + describe(s));
      embedded::resetHost();
    }
  }
}

}  // namespace
}  // namespace nlstack::testing
