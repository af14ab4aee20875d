// stackscatter through the embedded host: argument contract and positions,
// worked examples, the adjoint property against stackgather, and bit-for-bit
// agreement with the literal oracle.
#include <cmath>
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

const char kInputMessage[] =
    "The input arguments should be 6: images in vectors,  filters in vectors, batch size, image size, filter size, image local neighborhood";
const char kOutputMessage[] = "The output arguments should be 1: matrix of convolution results";

class StackscatterTest : public HostTest {};

std::vector<double> scatterOracle(const StackProblem& p) {
  const int32_t M = truncToInt32(p.imageSize[0]), N = truncToInt32(p.imageSize[1]);
  std::vector<double> out(static_cast<std::size_t>(int64_t{M} * N * p.B), 0.0);
  oracle::stackConvolveAdjoint(p.pixels.data(), p.bank.data(), p.B, p.filterSize, M, N, p.stack.data(), out.data());
  return out;
}

// outputOf checks the shape against p, so p.M, p.N and p.B must hold the truncated sizes whenever
// imageSize or batch is fractional.
std::vector<double> scatter(const StackProblem& p) { return outputOf(callScatter(p), p); }

TEST_F(StackscatterTest, WrongCountsReportTheirMessageAndTouchNothing) {
  // Rows with both counts wrong, (5, 0) and (5, 2), expect the input message: the inputs are
  // checked before the outputs.
  expectCountErrors(stackscatterEntry, {
      {5, 1, kInputMessage}, {7, 1, kInputMessage}, {0, 0, kInputMessage}, {5, 0, kInputMessage},
      {5, 2, kInputMessage}, {6, 0, kOutputMessage}, {6, 2, kOutputMessage},
  });
}

// The filter size sits at position 3 and the image size at position 4 (the
// message names them the other way round); of the inputs' sizes only the row
// counts of the stack and the images are asked for, to check them against M*N.
TEST_F(StackscatterTest, ReadsDataOnlyWithFilterSizeBeforeImageSize) {
  const mxArray* images = makeDouble(6, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  const mxArray* bank = makeDouble(3, 2, {0, 1, 0, 0, 2, 0});
  const mxArray* batch = makeRow({2});
  const mxArray* filterSize = makeRow({1, 3, 1});
  const mxArray* imageSize = makeRow({2, 3});
  const mxArray* stack = makeDouble(6, 1, {0, 1, 2, 3, 4, 5});
  const auto result = callEntry(stackscatterEntry, 1, {images, bank, batch, filterSize, imageSize, stack});
  ASSERT_FALSE(result.failed) << result.message;
  const auto calls = coreHostCalls();
  // There is no GetN, and no GetM on the bank: the output's extents come from the values in
  // imageSize and batch. Both row counts are read before the Create, so a bad shape can be refused
  // with no output made.
  const std::vector<std::pair<HostOp, const mxArray*>> expected = {
      {HostOp::GetPr, images},    {HostOp::GetPr, bank},  {HostOp::GetPr, batch},
      {HostOp::GetPr, filterSize}, {HostOp::GetPr, imageSize}, {HostOp::GetPr, stack},
      {HostOp::GetM, stack}, {HostOp::GetM, images},
      {HostOp::Create, result.outputs[0]}, {HostOp::GetPr, result.outputs[0]},
  };
  // Fatal, since the loop and the checks on calls[8], the Create, index both lists on the strength
  // of this count.
  ASSERT_EQ(calls.size(), expected.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].op, expected[i].first) << "call " << i;
    EXPECT_EQ(calls[i].array, expected[i].second) << "call " << i;
  }
  EXPECT_EQ(calls[8].rows, 6);
  EXPECT_EQ(calls[8].columns, 2);
  EXPECT_EQ(calls[8].flag, 0);
  // The centre weight of a 1 x 3 kernel: kernel 0 copies image 0, kernel 1
  // doubles image 1.
  EXPECT_EQ(embedded::arrayValues(result.outputs[0]), (std::vector<double>{1, 2, 3, 4, 5, 6, 14, 16, 18, 20, 22, 24}));
}

TEST_F(StackscatterTest, TransposedShiftPilesUpOnTheLastRowAndColumn) {
  std::vector<double> bank(9, 0.0);
  bank[0] = 1.0;
  // Each pixel is added to the place one row down and one column right, where gather would have
  // read it. Pixel (0, 0) puts 1 on (1, 1); pixels (1, 0) and (2, 0) both end on (2, 1), 2 + 3 =
  // 5; pixels (1, 1), (2, 1), (1, 2) and (2, 2) pile up on the corner, 5 + 6 + 8 + 9 = 28.
  const StackProblem p = fixedProblem(3, 3, {3, 3, 1}, bank, 1, oneToNine());
  const auto z = scatter(p);
  // Rows (0, 0, 0), (0, 1, 11), (0, 5, 28), column by column.
  EXPECT_EQ(z, (std::vector<double>{0, 0, 0, 0, 1, 5, 0, 11, 28}));
  // The same nine values serve as the image x for gather and as the input u for scatter, so the
  // adjoint identity says both sums must agree. By hand, zx = 1 * 5 + 5 * 6 + 11 * 8 + 28 * 9 =
  // 375.
  const auto y = outputOf(callGather(p), p);
  double zx = 0, uy = 0;
  for (int i = 0; i < 9; ++i) {
    zx += z[i] * p.pixels[i];
    uy += p.pixels[i] * y[i];
  }
  EXPECT_EQ(zx, 375.0);
  EXPECT_EQ(uy, 375.0);
}

TEST_F(StackscatterTest, BorderSamplesCollectEveryClampedTap) {
  const StackProblem p = fixedProblem(5, 5, {5, 5, 1}, std::vector<double>(25, 1.0), 1, std::vector<double>(25, 1.0));
  // How many (pixel, tap) pairs land on each row of one axis after clamping. Row 0 gets 3 from
  // itself, 2 from row 1 and 1 from row 2, so 6; row 1 gets one from each of rows 0 to 3, so 4.
  // The factors add up to 25, hence the total 25 * 25 = 625: clamping moves contributions but
  // loses none.
  const double factor[] = {6, 4, 5, 4, 6};
  std::vector<double> expected(25);
  for (int c = 0; c < 5; ++c)
    for (int r = 0; r < 5; ++r) expected[r + 5 * c] = factor[r] * factor[c];
  const auto out = scatter(p);
  EXPECT_EQ(out, expected);
  double total = 0;
  for (double v : out) total += v;
  EXPECT_EQ(total, 625.0);
}

TEST_F(StackscatterTest, OutOfImageNeighboursLandOnTheClampedPixel) {
  StackProblem p = fixedProblem(3, 3, {1, 1, 1}, {2.0}, 1, oneToNine());
  // All nine pixels go to one place, so it collects 2 * (1 + ... + 9) = 90 and the rest stay zero.
  std::vector<double> expected(9, 0.0);
  p.stack.assign(9, -1.0);  // pixel (2, 0)
  expected[2] = 90.0;
  EXPECT_EQ(scatter(p), expected);
  p.stack.assign(9, 9.0);  // pixel (0, 2)
  expected[2] = 0.0;
  expected[6] = 90.0;
  EXPECT_EQ(scatter(p), expected);
}

TEST_F(StackscatterTest, IdentityStackScalesEachImageByItsWeight) {
  // The stack is left as fixedProblem makes it, each pixel its own neighbour. Image 1 starts at
  // element 6, so its first value is 7 * -3 = -21.
  const StackProblem p = fixedProblem(2, 3, {1, 1, 1}, {0.5, -3.0}, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  EXPECT_EQ(scatter(p), (std::vector<double>{0.5, 1, 1.5, 2, 2.5, 3, -21, -24, -27, -30, -33, -36}));
}

TEST_F(StackscatterTest, BatchSizeIsTruncatedAndZeroReadsNoImageOrWeight) {
  StackRandom rng(21);
  StackProblem p = fixedProblem(3, 3, {3, 1, 3}, {}, 2, {});
  for (int i = 0; i < 3 * p.Kl; ++i) p.bank.push_back(rng.unit());
  for (int i = 0; i < 18; ++i) p.pixels.push_back(rng.unit());
  for (double& v : p.stack) v = rng.below(9);
  const auto two = scatter(p);
  // Only two images of 9 pixels exist, so a batch rounded up to 3 would also read past the image
  // data.
  p.batch = 2.9;  // the bank holds a third kernel that must not be applied
  EXPECT_SAME_BITS(two, scatter(p));
  p.B = 0;
  p.batch = 0;
  // Both inputs are emptied, so that reading even one weight or pixel would be out of bounds.
  p.bank.clear();
  p.pixels.clear();
  EXPECT_TRUE(scatter(p).empty());  // a 9 x 0 output
}

TEST_F(StackscatterTest, ImageSizeIsTruncatedAndMayBeEmpty) {
  StackRandom rng(22);
  StackProblem p = fixedProblem(4, 5, {3, 3, 1}, {}, 2, {});
  for (int i = 0; i < 2 * p.Kl; ++i) p.bank.push_back(rng.unit());
  for (int i = 0; i < 40; ++i) p.pixels.push_back(rng.unit());
  for (double& v : p.stack) v = rng.below(20);
  // Truncation gives 4 x 5, which p.M and p.N already say. Rounding to nearest would make 5 rows
  // and disagree with the 20-row stack.
  p.imageSize[0] = 4.9;
  p.imageSize[1] = 5.2;
  EXPECT_SAME_BITS(scatterOracle(p), scatter(p));
  for (const auto& size : {std::pair<double, double>{0, 5}, {4, 0.5}}) {
    StackProblem empty = fixedProblem(static_cast<int32_t>(size.first), static_cast<int32_t>(size.second), {3, 3, 1},
                                      std::vector<double>(18, std::nan("")), 2, {});
    // fixedProblem takes whole sizes, so the fractional value is put back here. This way the entry
    // point, not the cast above, has to turn 0.5 into 0 columns.
    empty.imageSize[0] = size.first;
    empty.imageSize[1] = size.second;
    EXPECT_TRUE(scatter(empty).empty());  // 0 x 2
  }
}

TEST_F(StackscatterTest, NegativeFilterSizeElementGivesZerosWithoutReadingTheBank) {
  for (const auto& filterSize : {std::vector<double>{-1, 3, 3}, {3, -1, 3}, {3, 3, -1}}) {
    // Every pixel is 1, so a weight applied by mistake would show as a nonzero sum. The output
    // keeps its 9 x 2 shape even with no weights.
    const StackProblem p = fixedProblem(3, 3, filterSize, {}, 2, std::vector<double>(18, 1.0));
    EXPECT_EQ(scatter(p), std::vector<double>(18, 0.0)) << filterSize[0] << " " << filterSize[1] << " " << filterSize[2];
  }
}

// Image b starts at element b*MN of the data: a vector longer than M*N*B is
// read at pix + b*MN, as a row or as a column. (A matrix of more than M*N
// rows is refused; see argument_checks_test.)
TEST_F(StackscatterTest, ImagesAreReadAtPixelPlusKernelTimesMN) {
  StackRandom rng(23);
  StackProblem p = fixedProblem(3, 2, {3, 3, 3}, {}, 2, {});
  for (int i = 0; i < 2 * p.Kl; ++i) p.bank.push_back(rng.unit());
  for (double& v : p.stack) v = rng.below(6);
  std::vector<double> tall(9 * 2);
  for (double& v : tall) v = rng.unit();
  // M * N * B is 12, so image 1 is elements 6 .. 11 of the 18 and the last six must be ignored.
  // Stepping by the array's own row count, 18 or 1, would find image 1 in the wrong place.
  p.pixels.assign(tall.begin(), tall.begin() + 12);
  const auto fromFirstTwelve = scatter(p);
  for (const mxArray* images : {makeDouble(18, 1, tall), makeDouble(1, 18, tall)}) {
    const auto result = callEntry(stackscatterEntry, 1,
                                  {images, bankArray(p), makeRow({2}), filterSizeArray(p), makeRow({3, 2}), stackArray(p)});
    EXPECT_SAME_BITS(fromFirstTwelve, outputOf(result, p));
  }
}

TEST_F(StackscatterTest, EachColumnIsItsKernelAndImageAlone) {
  StackRandom rng(24);
  for (int trial = 0; trial < 40; ++trial) {
    StackProblem p = randomProblem(rng, true);
    p.B = 2 + rng.below(3);
    p.batch = p.B;
    p.bank.resize(static_cast<std::size_t>(p.B * p.Kl));
    for (double& w : p.bank) w = rng.weight();
    // Here each kernel has its own image, so the pixels must grow with B as well as the bank, and
    // the single-kernel problem below has to carry image b along with kernel b.
    p.pixels.resize(static_cast<std::size_t>(p.B * p.MN()));
    for (double& v : p.pixels) v = rng.pixel();
    const auto all = scatter(p);
    for (int32_t b = 0; b < p.B; ++b) {
      SCOPED_TRACE(describe(p, trial) + ", kernel " + std::to_string(b));
      EXPECT_SAME_BITS(columnOf(all, p.MN(), b), scatter(singleKernel(p, b, true)));
    }
    embedded::resetHost();
  }
}

// <z_b, x> = <u_b, y_b> for z = stackscatter(u) and y = stackgather(x), for
// every kernel b, up to the rounding of the two sums.
TEST_F(StackscatterTest, IsTheAdjointOfStackgatherForEveryKernel) {
  StackRandom rng(25);
  for (int trial = 0; trial < 100; ++trial) {
    // Special values are switched off: one NaN or infinity would make both sums meaningless.
    StackProblem u = randomProblem(rng, true, false);
    if (u.MN() == 0 || u.B == 0 || u.Kl == 0) continue;
    // Scatter takes its sizes from batch and imageSize, gather from the image array itself.
    // Writing whole numbers here makes both sides work on the same M, N and B.
    u.batch = u.B;
    u.imageSize[0] = u.M;
    u.imageSize[1] = u.N;
    for (double& v : u.stack) v = rng.neighbour(u.MN());  // any value: both sides clamp alike
    // Copied after the stack is filled, so both directions use the same neighbours and weights.
    // Only the pixels differ: gather reads one image of MN values, where scatter reads B of them.
    StackProblem x = u;
    x.pixels.resize(static_cast<std::size_t>(u.MN()));
    for (double& v : x.pixels) v = rng.unit();
    StackProblem absX = x;  // |x| and |w| bound the rounding of both sums
    for (double& v : absX.pixels) v = std::fabs(v);
    for (double& w : absX.bank) w = std::fabs(w);
    const auto z = scatter(u);
    const auto y = outputOf(callGather(x), x);
    const auto yAbs = outputOf(callGather(absX), absX);
    const int64_t MN = u.MN();
    for (int32_t b = 0; b < u.B; ++b) {
      long double zx = 0, uy = 0, scale = 0;
      for (int64_t i = 0; i < MN; ++i) {
        zx += static_cast<long double>(z[b * MN + i]) * x.pixels[i];
        uy += static_cast<long double>(u.pixels[b * MN + i]) * y[b * MN + i];
        scale += std::fabs(static_cast<long double>(u.pixels[b * MN + i])) * yAbs[b * MN + i];
      }
      // scale is the sum of the magnitudes of all terms, so the bound still allows for rounding
      // when the terms cancel and the sums come out near zero. The tiny constant keeps the bound
      // positive when scale is zero.
      EXPECT_LE(std::fabs(static_cast<double>(zx - uy)), 1e-12 * static_cast<double>(scale) + 1e-300)
          << describe(u, trial) << ", kernel " << b << ": " << static_cast<double>(zx) << " vs "
          << static_cast<double>(uy);
    }
    embedded::resetHost();
  }
}

TEST_F(StackscatterTest, MatchesTheLiteralOracleBitForBit) {
  StackRandom rng(26);
  for (int trial = 0; trial < 2000; ++trial) {
    const StackProblem p = randomProblem(rng, true);
    SCOPED_TRACE(describe(p, trial));
    // Compared bit for bit, so NaNs can match and the sign of a zero counts. The order in which
    // contributions reach a pixel matters too, since another order may round differently.
    EXPECT_SAME_BITS(scatterOracle(p), scatter(p));
    embedded::resetHost();
  }
  // Fewer, larger problems: long pixel runs and more kernels than a vector holds.
  for (int trial = 0; trial < 30; ++trial) {
    // ProblemShape replaces the default limits; special values stay on, so the long runs are
    // checked with them as well.
    const StackProblem p = randomProblem(rng, true, true, ProblemShape{40, 9});
    SCOPED_TRACE(describe(p, trial));
    EXPECT_SAME_BITS(scatterOracle(p), scatter(p));
    embedded::resetHost();
  }
}

}  // namespace
}  // namespace nlstack::testing
