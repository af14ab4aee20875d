// stackgather through the embedded host: argument contract, worked examples,
// edge cases, and bit-for-bit agreement with the literal oracle.
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "stackconv_test_support.h"
#include "tests/oracle/literal_stackconv.h"

namespace nlstack::testing {
namespace {

using embedded::callEntry;
using embedded::coreHostCalls;
using embedded::HostOp;
using embedded::makeDouble;
using embedded::makeRow;

// Compared as literal text, so the two spaces after "image," belong to it.
const char kInputMessage[] =
    "Number of the input arguments should be 5: image,  filter in vectors, batch_size, filter size, image local neighborhood";
const char kOutputMessage[] = "The output arguments should be 1: matrix of convolution results";

class StackgatherTest : public HostTest {};

// The oracle gets the raw filterSize and derives its own extents, but takes its kernel count from
// p.B, not p.batch. A test that changes one of the two must keep p.B equal to the truncated batch,
// or the two results differ in size.
std::vector<double> gatherOracle(const StackProblem& p) {
  std::vector<double> out(static_cast<std::size_t>(p.MN() * p.B), 0.0);
  oracle::stackConvolve(p.pixels.data(), p.M, p.N, p.bank.data(), p.B, p.filterSize, p.stack.data(), out.data());
  return out;
}

// outputOf checks the output's shape against p, so p.B has to be the column count expected even
// where p.batch is fractional.
std::vector<double> gather(const StackProblem& p) { return outputOf(callGather(p), p); }

TEST_F(StackgatherTest, WrongCountsReportTheirMessageAndTouchNothing) {
  // Each row holds the input count, the output count and the message. Where both counts are wrong,
  // as in (4, 0) and (4, 2), the input message is expected, which fixes the order of the two
  // checks.
  expectCountErrors(stackgatherEntry, {
      {4, 1, kInputMessage}, {6, 1, kInputMessage}, {0, 0, kInputMessage}, {4, 0, kInputMessage},
      {4, 2, kInputMessage}, {5, 0, kOutputMessage}, {5, 2, kOutputMessage},
  });
}

TEST_F(StackgatherTest, ReadsInputsInOrderThenCreatesMNxB) {
  const mxArray* image = makeDouble(2, 3, {1, 2, 3, 4, 5, 6});
  // Filter size (1, 1, 3) needs 3 weights per kernel, so this bank is larger than necessary. Its
  // shape is not asked for: the sequence below has a GetPr for it and no GetM.
  const mxArray* bank = makeDouble(9, 2);
  const mxArray* batch = makeRow({2});
  const mxArray* filterSize = makeRow({1, 1, 3});
  const mxArray* stack = makeDouble(6, 3);
  const auto result = callEntry(stackgatherEntry, 1, {image, bank, batch, filterSize, stack});
  ASSERT_FALSE(result.failed) << result.message;
  const auto calls = coreHostCalls();
  const std::vector<std::pair<HostOp, const mxArray*>> expected = {
      {HostOp::GetPr, image}, {HostOp::GetM, image},      {HostOp::GetN, image}, {HostOp::GetPr, bank},
      {HostOp::GetPr, batch}, {HostOp::GetPr, filterSize}, {HostOp::GetPr, stack},
      // The stack's row count, checked against M*N before anything is created.
      {HostOp::GetM, stack},  {HostOp::Create, result.outputs[0]}, {HostOp::GetPr, result.outputs[0]},
  };
  // Fatal on a mismatch, because the loop indexes expected by the number of calls and the checks
  // after it read calls[8].
  ASSERT_EQ(calls.size(), expected.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].op, expected[i].first) << "call " << i;
    EXPECT_EQ(calls[i].array, expected[i].second) << "call " << i;
  }
  // Call 8 is the Create: 2 * 3 = 6 rows, one per pixel, and one column per kernel.
  EXPECT_EQ(calls[8].rows, 6);
  EXPECT_EQ(calls[8].columns, 2);
  EXPECT_EQ(calls[8].flag, 0);
  EXPECT_EQ(embedded::arrayRows(result.outputs[0]), 6u);
  EXPECT_EQ(embedded::arrayColumns(result.outputs[0]), 2u);
}

TEST_F(StackgatherTest, ShiftExampleTakesThePixelBelowRight) {
  std::vector<double> bank(9, 0.0);
  // The kernel is flipped against the window, so element 0 meets the tap at offset (+1, +1). Pixel
  // (0, 0) takes pixel (1, 1), value 5; pixel (2, 2) would take (3, 3) and is clamped back to
  // itself, value 9.
  bank[0] = 1.0;
  const StackProblem p = fixedProblem(3, 3, {3, 3, 1}, bank, 1, oneToNine());
  // Rows (5, 8, 8), (6, 9, 9), (6, 9, 9), column by column.
  EXPECT_EQ(gather(p), (std::vector<double>{5, 6, 6, 8, 9, 9, 8, 9, 9}));
}

TEST_F(StackgatherTest, OutOfImageNeighboursSampleTheClampedPixel) {
  // The single weight 2 doubles the one sample, so the result tells which pixel was picked: 3
  // gives 6 and 7 gives 14.
  StackProblem p = fixedProblem(3, 3, {1, 1, 1}, {2.0}, 1, oneToNine());
  p.stack.assign(9, -1.0);  // row 2 of column -1: pixel (2, 0), value 3
  EXPECT_EQ(gather(p), std::vector<double>(9, 6.0));
  p.stack.assign(9, 9.0);  // row 0 of column 3: pixel (0, 2), value 7
  EXPECT_EQ(gather(p), std::vector<double>(9, 14.0));
}

TEST_F(StackgatherTest, EvenPlaneSizeCountsAsTheNextOdd) {
  StackRandom rng(11);
  // (variant, the plane size it must act like)
  for (const auto& sizes : {std::pair<double, double>{2, 3}, {0, 1}, {1.99999999, 2}}) {
    StackProblem reference = fixedProblem(4, 3, {3, 3, sizes.second}, {}, 2, {});
    for (int i = 0; i < 2 * reference.Kl; ++i) reference.bank.push_back(rng.unit());
    for (double& v : reference.stack) v = rng.below(12);
    for (int i = 0; i < 12; ++i) reference.pixels.push_back(rng.unit());
    StackProblem variant = reference;
    variant.filterSize[2] = sizes.first;
    // The copy still carries the reference's L and Kl. Without this call the two assertions below
    // would compare values that are equal by construction.
    deriveSizes(variant);
    // Fatal, because both problems share one bank and one stack, sized for the reference. A larger
    // L or Kl in the variant would read past their ends.
    ASSERT_EQ(variant.L, reference.L);
    ASSERT_EQ(variant.Kl, reference.Kl);
    EXPECT_SAME_BITS(gather(reference), gather(variant));
  }
}

// A single weight 1.0 at (hr, hc, plane) over an arbitrary stack picks, for
// every pixel, the neighbour of rank L-1-plane.
TEST_F(StackgatherTest, CentreWeightSelectsOneRank) {
  struct Case {
    std::vector<double> filterSize;
    int32_t plane;
  };
  const Case cases[] = {{{3, 3, 3}, 2}, {{3, 3, 3}, 1}, {{3, 3, 3}, 0}, {{1, 1, 1}, 0}, {{4, 2, 5}, 3}, {{5, 1, 3}, 1}};
  StackRandom rng(12);
  for (const Case& c : cases) {
    StackProblem p = fixedProblem(4, 5, c.filterSize, {}, 1, {});
    p.bank.assign(static_cast<std::size_t>(p.Kl), 0.0);
    const int32_t Er = 2 * p.h.hr + 1, Ec = 2 * p.h.hc + 1;
    // Weights are stored by row, then column, then plane. For filter size (3, 3, 3) and plane 2
    // the index is (2 * 3 + 1) * 3 + 1 = 22, and the rank is 3 - 1 - 2 = 0, the first column of
    // the stack.
    p.bank[static_cast<std::size_t>((c.plane * Ec + p.h.hc) * Er + p.h.hr)] = 1.0;
    // Values stay in 0 .. 19 because the expectation indexes the image with them directly and does
    // no clamping.
    for (double& v : p.stack) v = rng.below(20);
    for (int i = 0; i < 20; ++i) p.pixels.push_back(rng.unit());
    const int32_t rank = p.L - 1 - c.plane;
    std::vector<double> expected(20);
    for (int pix = 0; pix < 20; ++pix)
      expected[pix] = p.pixels[static_cast<std::size_t>(p.stack[pix + rank * 20])];
    EXPECT_SAME_BITS(expected, gather(p));
  }
}

TEST_F(StackgatherTest, ConstantImageGivesTheWeightSumWhateverTheStack) {
  // 27 weights of 0.5 on samples of 2.0 sum to exactly 27 in binary, so plain equality holds in
  // whatever order the terms are added.
  StackProblem p = fixedProblem(3, 4, {3, 3, 3}, std::vector<double>(27, 0.5), 1, std::vector<double>(12, 2.0));
  StackRandom rng(13);
  for (double& v : p.stack) v = rng.neighbour(12);
  EXPECT_EQ(gather(p), std::vector<double>(12, 27.0));
}

TEST_F(StackgatherTest, NegativeFilterSizeElementGivesZerosWithoutReadingTheBank) {
  // -0.5 has to count as negative too. Truncated to 0 it would act like size 1 and read a weight.
  for (const auto& filterSize : {std::vector<double>{-1, 3, 3}, {3, -1, 3}, {3, 3, -1}, {-0.5, 1, 1}}) {
    // An empty bank: ASan reports any weight read.
    const StackProblem p = fixedProblem(3, 3, filterSize, {}, 2, oneToNine());
    EXPECT_EQ(gather(p), std::vector<double>(18, 0.0)) << filterSize[0] << " " << filterSize[1] << " " << filterSize[2];
  }
}

// The stack has MN = 0 rows, so ASan flags any read of it.
TEST_F(StackgatherTest, EmptyImageGivesZeroRowsAndReadsNoStack) {
  for (const auto& shape : {std::pair<int32_t, int32_t>{0, 4}, {3, 0}, {0, 0}}) {
    const StackProblem p = fixedProblem(shape.first, shape.second, {3, 3, 3},
                                        std::vector<double>(81, std::nan("")), 3, {});
    EXPECT_TRUE(gather(p).empty());  // outputOf checks the 0 x 3 shape
  }
}

TEST_F(StackgatherTest, BatchSizeIsTruncated) {
  StackRandom rng(14);
  StackProblem p = fixedProblem(3, 3, {3, 1, 1}, {}, 2, oneToNine());
  for (int i = 0; i < 3 * p.Kl; ++i) p.bank.push_back(rng.unit());
  const std::vector<double> two = gather(p);
  p.batch = 2.7;  // the bank holds a third kernel that must not be applied
  EXPECT_SAME_BITS(two, gather(p));
  // 0.9 truncates to 0 kernels; p.B is set by hand to match, for the shape check in outputOf.
  p.B = 0;
  p.batch = 0.9;
  EXPECT_TRUE(gather(p).empty());  // a 9 x 0 output
}

TEST_F(StackgatherTest, ScaledKernelScalesItsColumn) {
  StackRandom rng(15);
  StackProblem p = fixedProblem(4, 3, {3, 3, 3}, std::vector<double>(54, 0.0), 2, {});
  p.bank[5] = 1.0;
  // Kernel 1 starts at element Kl = 27, so both kernels weight the same position. Whole pixel
  // values below 100 keep the products exact.
  p.bank[27 + 5] = 3.0;
  for (double& v : p.stack) v = rng.below(12);
  for (int i = 0; i < 12; ++i) p.pixels.push_back(rng.below(100));
  const auto out = gather(p);
  for (int pix = 0; pix < 12; ++pix) EXPECT_EQ(out[12 + pix], 3.0 * out[pix]) << pix;
}

TEST_F(StackgatherTest, EachColumnIsItsKernelAlone) {
  StackRandom rng(16);
  for (int trial = 0; trial < 40; ++trial) {
    StackProblem p = randomProblem(rng, false);
    // Changing B by hand means batch and the bank must follow: the bank was sized for the random B
    // and has to hold B * Kl weights before the call.
    p.B = 2 + rng.below(3);
    p.batch = p.B;
    p.bank.resize(static_cast<std::size_t>(p.B * p.Kl));
    for (double& w : p.bank) w = rng.weight();
    const auto all = gather(p);
    for (int32_t b = 0; b < p.B; ++b) {
      SCOPED_TRACE(describe(p, trial) + ", kernel " + std::to_string(b));
      EXPECT_SAME_BITS(columnOf(all, p.MN(), b), gather(singleKernel(p, b, false)));
    }
    embedded::resetHost();
  }
}

TEST_F(StackgatherTest, MatchesTheLiteralOracleBitForBit) {
  StackRandom rng(17);
  for (int trial = 0; trial < 2000; ++trial) {
    const StackProblem p = randomProblem(rng, false);
    SCOPED_TRACE(describe(p, trial));
    // Bits are compared, not values, so a NaN can match itself and a zero of the wrong sign is
    // caught.
    EXPECT_SAME_BITS(gatherOracle(p), gather(p));
    embedded::resetHost();
  }
  // Fewer, larger problems: long pixel runs and more kernels than a vector holds.
  for (int trial = 0; trial < 30; ++trial) {
    const StackProblem p = randomProblem(rng, false, true, ProblemShape{40, 9});
    SCOPED_TRACE(describe(p, trial));
    EXPECT_SAME_BITS(gatherOracle(p), gather(p));
    embedded::resetHost();
  }
}

}  // namespace
}  // namespace nlstack::testing
