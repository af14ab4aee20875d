// stackfiltergrad through the embedded host and as a stage: argument
// contract, a worked example, edge cases, the two properties that make it a
// gradient (<G, V> = sum(Y .* stackgather(image, V)) and G = A' * Y for the
// identity bank's A), and bit-for-bit agreement with the literal oracle on
// every instruction set and thread count.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "runtime/parallel.h"
#include "runtime/simd_level.h"
#include "stackconv/stack_filter_grad.h"
#include "simd_levels.h"
#include "stackconv_test_support.h"
#include "tests/oracle/literal_filtergrad.h"
#include "wide_stack_lanes.h"

namespace nlstack::testing {
namespace {

using embedded::callEntry;
using embedded::coreHostCalls;
using embedded::HostOp;
using embedded::makeDouble;
using embedded::makeRow;

const char kInputMessage[] =
    "The input arguments should be 5: image, images in vectors, batch size, filter size, image local neighborhood";
const char kOutputMessage[] = "The output arguments should be 1: matrix of filter gradients";

// A gather-shaped problem (pixels = the M x N image) and the B images Y.
struct GradProblem {
  StackProblem p;
  std::vector<double> y;  // MN * B
};

GradProblem randomGradProblem(StackRandom& rng, bool specialValues = true, ProblemShape shape = ProblemShape{6, 9}) {
  GradProblem g{randomProblem(rng, false, specialValues, shape), {}};
  g.y.resize(static_cast<std::size_t>(g.p.MN() * g.p.B));
  const int32_t odds = rng.chance(40) ? 40 : (rng.chance(50) ? 1000 : INT32_MAX);
  for (double& v : g.y) v = specialValues ? rng.pixel(odds) : rng.unit();
  return g;
}

int64_t rowsOf(const StackProblem& p) { return p.Kl; }

std::vector<double> gradOracle(const GradProblem& g) {
  std::vector<double> out(static_cast<std::size_t>(rowsOf(g.p) * g.p.B), 0.0);
  oracle::stackFilterGrad(g.p.pixels.data(), g.p.M, g.p.N, g.y.data(), g.p.B, g.p.filterSize, g.p.stack.data(),
                          out.data());
  return out;
}

embedded::CallResult callGrad(const GradProblem& g) {
  const StackProblem& p = g.p;
  return callEntry(stackfiltergradEntry, 1,
                   {makeDouble(static_cast<std::size_t>(p.M), static_cast<std::size_t>(p.N), p.pixels),
                    makeDouble(static_cast<std::size_t>(p.MN()), static_cast<std::size_t>(p.B), g.y),
                    makeRow({p.batch}), filterSizeArray(p), stackArray(p)});
}

// The output of a successful call, checked to be Kl x B.
std::vector<double> grad(const GradProblem& g) {
  const embedded::CallResult result = callGrad(g);
  EXPECT_FALSE(result.failed) << result.message;
  if (result.failed || result.outputs[0] == nullptr) return {};
  EXPECT_EQ(embedded::arrayRows(result.outputs[0]), static_cast<std::size_t>(rowsOf(g.p)));
  EXPECT_EQ(embedded::arrayColumns(result.outputs[0]), static_cast<std::size_t>(g.p.B));
  return embedded::arrayValues(result.outputs[0]);
}

class StackfiltergradTest : public HostTest {};

TEST_F(StackfiltergradTest, WrongCountsReportTheirMessageAndTouchNothing) {
  expectCountErrors(stackfiltergradEntry, {
      {4, 1, kInputMessage}, {6, 1, kInputMessage}, {0, 0, kInputMessage}, {4, 0, kInputMessage},
      {4, 2, kInputMessage}, {5, 0, kOutputMessage}, {5, 2, kOutputMessage},
  });
}

TEST_F(StackfiltergradTest, ReadsInputsInOrderThenCreatesKlxB) {
  const mxArray* image = makeDouble(2, 3, {1, 2, 3, 4, 5, 6});
  const mxArray* y = makeDouble(6, 2);
  const mxArray* batch = makeRow({2});
  const mxArray* filterSize = makeRow({1, 4, 3});  // Er 1, Ec 5, L 3: Kl = 15
  const mxArray* stack = makeDouble(6, 3);
  const auto result = callEntry(stackfiltergradEntry, 1, {image, y, batch, filterSize, stack});
  ASSERT_FALSE(result.failed) << result.message;
  const auto calls = coreHostCalls();
  const std::vector<std::pair<HostOp, const mxArray*>> expected = {
      {HostOp::GetPr, image}, {HostOp::GetM, image},       {HostOp::GetN, image},  {HostOp::GetPr, y},
      {HostOp::GetPr, batch}, {HostOp::GetPr, filterSize}, {HostOp::GetPr, stack},
      // The row counts of the stack and Y, checked against M*N before anything is created.
      {HostOp::GetM, stack},  {HostOp::GetM, y},           {HostOp::Create, result.outputs[0]},
      {HostOp::GetPr, result.outputs[0]},
  };
  ASSERT_EQ(calls.size(), expected.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].op, expected[i].first) << "call " << i;
    EXPECT_EQ(calls[i].array, expected[i].second) << "call " << i;
  }
  EXPECT_EQ(calls[9].rows, 15);
  EXPECT_EQ(calls[9].columns, 2);
  EXPECT_EQ(calls[9].flag, 0);
}

// On the 1 .. 9 image with an identity stack and Y = 1, G(w) is the sum of
// what weight w picks up: element 0 weights the tap one row down and one
// column right, whose samples are stackgather's shift example (5, 6, 6, 8, 9,
// 9, 8, 9, 9); the centre weight picks every pixel once.
TEST_F(StackfiltergradTest, ShiftExampleSumsTheShiftedImage) {
  GradProblem g{fixedProblem(3, 3, {3, 3, 1}, {}, 1, oneToNine()), std::vector<double>(9, 1.0)};
  const std::vector<double> G = grad(g);
  ASSERT_EQ(G.size(), 9u);
  EXPECT_EQ(G[0], 69.0);
  EXPECT_EQ(G[4], 45.0);
  // Element 8 weights the tap one row up and one column left: rows (1, 1, 4),
  // (1, 1, 4), (2, 2, 5).
  EXPECT_EQ(G[8], 21.0);
  // A second kernel against Y = 2 * 1 doubles every element.
  g.p.B = 2;
  g.p.batch = 2;
  g.y.resize(18, 2.0);
  const std::vector<double> two = grad(g);
  for (int w = 0; w < 9; ++w) EXPECT_EQ(two[9 + w], 2.0 * G[w]) << w;
}

TEST_F(StackfiltergradTest, ShapesOfTheDefinedEdgeCases) {
  struct Case {
    const char* label;
    int32_t M, N;
    std::vector<double> filterSize;
    double batch;
    std::size_t rows, columns;
  };
  const Case cases[] = {
      {"negative row size: no weight", 3, 3, {-1, 3, 3}, 2, 0, 2},
      {"negative plane size: no weight", 3, 3, {3, 3, -1}, 2, 0, 2},
      {"two negative sizes: still no weight", 3, 3, {-1, -1, 3}, 1, 0, 1},
      {"B = 0", 3, 3, {3, 3, 3}, 0, 27, 0},
      {"batch size truncated", 3, 3, {3, 1, 1}, 2.7, 3, 2},
      {"even sizes count as the next odd", 3, 4, {2, 4, 2}, 1, 45, 1},
      {"empty image: zeros", 0, 4, {3, 3, 3}, 3, 27, 3},
      {"one row", 1, 7, {5, 3, 3}, 2, 45, 2},
      {"one column", 6, 1, {3, 5, 1}, 1, 15, 1},
  };
  StackRandom rng(31);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    embedded::resetHost();
    GradProblem g{fixedProblem(c.M, c.N, c.filterSize, {}, static_cast<int32_t>(c.batch), {}), {}};
    g.p.batch = c.batch;
    for (int64_t i = 0; i < g.p.MN(); ++i) g.p.pixels.push_back(rng.unit());
    for (double& v : g.p.stack) v = rng.neighbour(g.p.MN());
    // Y exactly as large as its content: ASan flags any read past it.
    g.y.resize(static_cast<std::size_t>(g.p.MN() * g.p.B));
    for (double& v : g.y) v = rng.unit();
    const embedded::CallResult result = callGrad(g);
    ASSERT_FALSE(result.failed) << result.message;
    EXPECT_EQ(embedded::arrayRows(result.outputs[0]), c.rows);
    EXPECT_EQ(embedded::arrayColumns(result.outputs[0]), c.columns);
    const std::vector<double> G = embedded::arrayValues(result.outputs[0]);
    EXPECT_SAME_BITS(gradOracle(g), G);
    if (g.p.MN() == 0) {
      for (double v : G) EXPECT_EQ(bitsOf(v), bitsOf(0.0));
    }
  }
}

// Y is read at pix + b*M*N from a vector longer than M*N*B, as a row or as
// a column, and the stack at pix + n*M*N from a column. (A matrix of other
// than M*N rows is refused; see argument_checks_test.)
TEST_F(StackfiltergradTest, ImagesAreReadAtPixelPlusKernelTimesMN) {
  StackRandom rng(32);
  GradProblem g{fixedProblem(3, 3, {3, 1, 3}, {}, 2, oneToNine()), {}};
  for (double& v : g.p.stack) v = rng.below(9);
  for (int i = 0; i < 18; ++i) g.y.push_back(rng.unit());
  const std::vector<double> expected = gradOracle(g);
  std::vector<double> padded = g.y;
  padded.resize(30, std::nan(""));  // the 18 values first
  for (const mxArray* y : {makeDouble(30, 1, padded), makeDouble(1, 30, padded)}) {
    const auto result = callEntry(stackfiltergradEntry, 1,
                                  {makeDouble(3, 3, g.p.pixels), y, makeRow({2}), filterSizeArray(g.p),
                                   makeDouble(27, 1, g.p.stack)});
    ASSERT_FALSE(result.failed) << result.message;
    EXPECT_SAME_BITS(expected, embedded::arrayValues(result.outputs[0]));
  }
}

// <G_b, V_b> = sum(Y_b .* stackgather(image, V)_b) for random banks V, up to
// the rounding of the two sums (bounded by the same sums of magnitudes).
TEST_F(StackfiltergradTest, IsTheGradientOfTheWeightedFiltering) {
  StackRandom rng(33);
  int checked = 0;
  for (int trial = 0; trial < 150; ++trial) {
    GradProblem g = randomGradProblem(rng, false, ProblemShape{9, 5});
    StackProblem& p = g.p;
    if (p.MN() == 0 || p.B == 0 || p.Kl == 0) continue;
    for (double& v : p.stack) v = rng.neighbour(p.MN());  // any value: both sides clamp alike
    const std::vector<double> G = grad(g);
    const std::vector<double> out = outputOf(callGather(p), p);  // p.bank is V
    StackProblem absP = p;
    for (double& v : absP.pixels) v = std::fabs(v);
    for (double& v : absP.bank) v = std::fabs(v);
    const std::vector<double> outAbs = outputOf(callGather(absP), absP);
    for (int32_t b = 0; b < p.B; ++b) {
      long double gv = 0, yo = 0, scale = 0;
      for (int64_t w = 0; w < p.Kl; ++w) gv += static_cast<long double>(G[b * p.Kl + w]) * p.bank[b * p.Kl + w];
      for (int64_t pix = 0; pix < p.MN(); ++pix) {
        yo += static_cast<long double>(g.y[b * p.MN() + pix]) * out[b * p.MN() + pix];
        scale += std::fabs(static_cast<long double>(g.y[b * p.MN() + pix])) * outAbs[b * p.MN() + pix];
      }
      EXPECT_LE(std::fabs(static_cast<double>(gv - yo)), 1e-12 * static_cast<double>(scale) + 1e-300)
          << describe(p, trial) << ", kernel " << b << ": " << static_cast<double>(gv) << " vs "
          << static_cast<double>(yo);
    }
    ++checked;
    embedded::resetHost();
  }
  EXPECT_GT(checked, 50);
}

// With the identity bank (Kl kernels, kernel w the single weight 1 at w),
// stackgather gives A, column w holding the sample weight w meets at every
// pixel, and G = A' * Y. Summed over the pixels in ascending order, as G is
// defined, that product is G to the last bit (on nonzero finite values, where
// the identity kernels' zero terms change nothing).
TEST_F(StackfiltergradTest, IsTheIdentityBankProductTransposedTimesY) {
  StackRandom rng(34);
  for (int trial = 0; trial < 60; ++trial) {
    GradProblem g = randomGradProblem(rng, false, ProblemShape{8, 4});
    StackProblem& p = g.p;
    if (p.Kl == 0 || p.Kl > 200) continue;
    for (double& v : p.pixels) v = v == 0.0 ? 0.5 : v;
    StackProblem identity = p;
    identity.B = static_cast<int32_t>(p.Kl);
    identity.batch = static_cast<double>(p.Kl);
    identity.bank.assign(static_cast<std::size_t>(p.Kl * p.Kl), 0.0);
    for (int64_t w = 0; w < p.Kl; ++w) identity.bank[w * p.Kl + w] = 1.0;
    const std::vector<double> A = outputOf(callGather(identity), identity);
    std::vector<double> product(static_cast<std::size_t>(p.Kl * p.B), 0.0);
    for (int32_t b = 0; b < p.B; ++b)
      for (int64_t w = 0; w < p.Kl; ++w) {
        double sum = 0.0;
        for (int64_t pix = 0; pix < p.MN(); ++pix) sum = A[w * p.MN() + pix] * g.y[b * p.MN() + pix] + sum;
        product[b * p.Kl + w] = sum;
      }
    SCOPED_TRACE(describe(p, trial));
    EXPECT_SAME_BITS(product, grad(g));
    embedded::resetHost();
  }
}

TEST_F(StackfiltergradTest, MatchesTheLiteralOracleBitForBit) {
  StackRandom rng(35);
  for (int trial = 0; trial < 1500; ++trial) {
    const GradProblem g = randomGradProblem(rng);
    SCOPED_TRACE(describe(g.p, trial));
    EXPECT_SAME_BITS(gradOracle(g), grad(g));
    embedded::resetHost();
  }
  // Fewer, larger problems: several tiles of pixels, windows up to 11 rows.
  for (int trial = 0; trial < 30; ++trial) {
    const GradProblem g = randomGradProblem(rng, true, ProblemShape{40, 9});
    SCOPED_TRACE(describe(g.p, trial));
    EXPECT_SAME_BITS(gradOracle(g), grad(g));
    embedded::resetHost();
  }
}

// Every (instruction set, thread count) the fast path must agree under, and
// the AVX-512 shape emulated with plain arrays.
struct Setting {
  TestLevel level;
  int threads;
  const gradkernels::KernelSet* kernels = nullptr;
  std::string describe() const {
    return (kernels != nullptr ? std::string("8-lane arrays") : level.name()) + ", " + std::to_string(threads) +
           " threads";
  }
};
std::vector<Setting> settings() {
  std::vector<Setting> all;
  for (const TestLevel& level : testLevels())
    for (int threads : {1, 2, 3, 8, 15}) all.push_back({level, threads});
  for (int threads : {1, 3}) all.push_back({{SimdLevel::Portable, false}, threads, &wideGradKernels()});
  return all;
}

// Small problems on as many threads as asked for, not capped by their work.
class ScopedWorkFloor {
 public:
  explicit ScopedWorkFloor(double steps) : old_(setMinimumWorkPerThread(steps)) {}
  ~ScopedWorkFloor() { setMinimumWorkPerThread(old_); }

 private:
  double old_;
};

void expectStageMatches(const GradProblem& g, const std::string& what) {
  const std::vector<double> expected = gradOracle(g);
  const ScopedWorkFloor everyThread(0);
  for (const Setting& s : settings()) {
    ScopedLevel selected(s.level);
    ScopedEnv threads("NLSTACK_THREADS", std::to_string(s.threads));
    std::vector<double> out(expected.size(), 0.0);
    if (s.kernels != nullptr)
      stackFilterGradWith(*s.kernels, g.p.pixels.data(), g.p.M, g.p.N, g.y.data(), g.p.B, g.p.h, g.p.stack.data(),
                          out.data());
    else
      stackFilterGrad(g.p.pixels.data(), g.p.M, g.p.N, g.y.data(), g.p.B, g.p.h, g.p.stack.data(), out.data());
    SCOPED_TRACE(what + ", " + s.describe());
    EXPECT_SAME_BITS(expected, out);
  }
}

TEST_F(StackfiltergradTest, FastPathsMatchTheOracleOnEveryLevelAndThreadCount) {
  StackRandom rng(36);
  for (int trial = 0; trial < 150; ++trial) {
    const GradProblem g = randomGradProblem(rng, true, ProblemShape{trial % 3 == 0 ? 30 : 7, 9});
    expectStageMatches(g, describe(g.p, trial));
  }
  // Every window height from 1 to 19 rows (one vector, two, three, chunks of
  // two, vectors moved back inside the window) and widths from 1 to 9
  // columns (column groups moved back likewise), on a peer-like stack.
  for (double rows : {1, 3, 5, 7, 9, 11, 13, 17, 19})
    for (double cols : {1, 3, 5, 7, 9})
      for (int32_t B : {1, 3, 8}) {
        GradProblem g{fixedProblem(23, 19, {rows, cols, 3}, {}, B, {}), {}};
        for (int64_t i = 0; i < g.p.MN(); ++i) g.p.pixels.push_back(rng.pixel(200));
        for (double& v : g.p.stack) v = rng.chance(90) ? rng.below(static_cast<int32_t>(g.p.MN())) : rng.neighbour(g.p.MN());
        for (int64_t i = 0; i < g.p.MN() * B; ++i) g.y.push_back(rng.pixel(200));
        expectStageMatches(g, "window " + std::to_string(int(rows)) + " x " + std::to_string(int(cols)) +
                                  ", B=" + std::to_string(B));
      }
  // A window of more than 1024 samples takes the literal loops; half the
  // values special, so that NaNs meet in many products.
  GradProblem big{fixedProblem(6, 5, {35, 31, 1}, {}, 2, {}), {}};
  for (int i = 0; i < 30; ++i) big.p.pixels.push_back(rng.pixel(2));
  for (double& v : big.p.stack) v = rng.neighbour(30);
  for (int i = 0; i < 60; ++i) big.y.push_back(rng.pixel(2));
  expectStageMatches(big, "window 35 x 31");
}

// The window starts are decoded once per call, split by pixels, into a copy
// of the image with its border repeated; the sums are then split by units.
// Images of one row or one column, pixel counts just off the 64-pixel pieces
// and 128-pixel tiles, B = 1 .. 9 (kernel groups of 4, 2 and 1), and stacks
// pointing at the corners, just outside the image, at columns far outside
// it and at no pixel at all (NaN, infinities, beyond 32 bits).
TEST_F(StackfiltergradTest, FastPathsMatchTheOracleAcrossPiecesBordersAndKernelCounts) {
  struct Shape {
    int32_t M, N;
    double rows, cols, planes;
  };
  const Shape shapes[] = {{1, 1, 3, 3, 3},   {1, 37, 5, 3, 1},  {37, 1, 3, 7, 3},  {2, 130, 7, 7, 1},
                          {129, 3, 1, 5, 3}, {16, 8, 9, 1, 3},  {65, 2, 3, 3, 5},  {11, 23, 7, 5, 3},
                          {3, 3, 13, 11, 1}, {257, 1, 5, 1, 1}, {1, 200, 1, 9, 1}, {31, 17, 17, 3, 1}};
  StackRandom rng(37);
  int32_t B = 1;
  for (const Shape& s : shapes) {
    GradProblem g{fixedProblem(s.M, s.N, {s.rows, s.cols, s.planes}, {}, B, {}), {}};
    const int64_t MN = g.p.MN();
    const double corners[] = {0.0, static_cast<double>(s.M - 1), static_cast<double>(MN - s.M),
                              static_cast<double>(MN - 1)};
    for (int64_t i = 0; i < MN; ++i) g.p.pixels.push_back(rng.pixel(100));
    for (double& v : g.p.stack) v = rng.chance(20) ? corners[rng.below(4)] : rng.neighbour(MN);
    for (int64_t i = 0; i < MN * B; ++i) g.y.push_back(rng.pixel(100));
    expectStageMatches(g, std::to_string(s.M) + " x " + std::to_string(s.N) + ", window " +
                              std::to_string(int(s.rows)) + " x " + std::to_string(int(s.cols)) + " x " +
                              std::to_string(int(s.planes)) + ", B=" + std::to_string(B));
    B = B % 9 + 1;
  }
}

// Large images are walked in bands of pixels, every unit's sums carried from
// one band into the next; a small budget cuts small images into bands of one
// tile and more, the last one shorter, for kernel groups of 4, 2 and 1 and
// the spread units of B = 1.
TEST_F(StackfiltergradTest, FastPathsMatchTheOracleAcrossBandsOfPixels) {
  struct Case {
    int32_t M, N;
    double rows, cols, planes;
    int32_t B;
    int64_t bandBytes;  // 1: bands of one tile
  };
  const Case cases[] = {{20, 15, 7, 7, 9, 8, 1},     {129, 2, 3, 5, 3, 1, 2000}, {33, 31, 5, 3, 3, 3, 30000},
                        {7, 40, 9, 3, 1, 9, 1},      {300, 1, 1, 1, 5, 2, 1},    {40, 25, 7, 7, 3, 1, 1}};
  StackRandom rng(38);
  for (const Case& c : cases) {
    GradProblem g{fixedProblem(c.M, c.N, {c.rows, c.cols, c.planes}, {}, c.B, {}), {}};
    const int64_t MN = g.p.MN();
    for (int64_t i = 0; i < MN; ++i) g.p.pixels.push_back(rng.pixel(100));
    for (double& v : g.p.stack) v = rng.chance(90) ? rng.below(static_cast<int32_t>(MN)) : rng.neighbour(MN);
    for (int64_t i = 0; i < MN * c.B; ++i) g.y.push_back(rng.pixel(100));
    const int64_t old = testGradBandBytes;
    testGradBandBytes = c.bandBytes;
    expectStageMatches(g, std::to_string(c.M) + " x " + std::to_string(c.N) + ", window " +
                              std::to_string(int(c.rows)) + " x " + std::to_string(int(c.cols)) + " x " +
                              std::to_string(int(c.planes)) + ", B=" + std::to_string(c.B) + ", bands of " +
                              std::to_string(c.bandBytes) + " bytes");
    testGradBandBytes = old;
  }
}

// The payload rule, independent of how the oracle was compiled: a product
// keeps the sample's NaN over y's, a sum the newer term's over the running
// sum's.
TEST_F(StackfiltergradTest, NaNPayloadsFollowTheLiteralOperandOrder) {
  const double older = fromBits(0x7ff8000000000111ull), newer = fromBits(0xfff8000000000222ull),
               sample = fromBits(0x7ff8000000000333ull);
  for (const Setting& s : settings()) {
    ScopedLevel selected(s.level);
    ScopedEnv threads("NLSTACK_THREADS", std::to_string(s.threads));
    for (int32_t B : {1, 2, 5, 8}) {
      SCOPED_TRACE(s.describe() + ", B=" + std::to_string(B));
      // 4 x 3 image, filter 3 x 1 x 1, identity stack. Y holds `older` at
      // pixel 0 and `newer` at pixel 5: every sum ends with newer's payload.
      const int32_t M = 4, N = 3, MN = 12;
      std::vector<double> image(MN, 1.0), y(MN * B, 0.25), stack(MN);
      for (int32_t i = 0; i < MN; ++i) stack[i] = i;
      for (int32_t b = 0; b < B; ++b) {
        y[b * MN + 0] = older;
        y[b * MN + 5] = newer;
      }
      std::vector<double> out(3 * B, 0.0);
      auto run = [&](const std::vector<double>& img) {
        out.assign(3 * B, 0.0);
        if (s.kernels != nullptr)
          stackFilterGradWith(*s.kernels, img.data(), M, N, y.data(), B, HalfSizes{1, 0, 0}, stack.data(), out.data());
        else
          stackFilterGrad(img.data(), M, N, y.data(), B, HalfSizes{1, 0, 0}, stack.data(), out.data());
      };
      run(image);
      for (double v : out) EXPECT_EQ(bitsOf(v), bitsOf(newer));
      // A NaN sample times a NaN y keeps the sample's payload.
      run(std::vector<double>(MN, sample));
      for (double v : out) EXPECT_EQ(bitsOf(v), bitsOf(sample));
    }
  }
}

}  // namespace
}  // namespace nlstack::testing
