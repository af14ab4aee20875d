#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>

#include "matching/sample_steered_patches.h"
#include "test_support.h"
#include "tests/oracle/literal_matching.h"

namespace nlstack::testing {
namespace {

using embedded::callEntry;
using embedded::HostOp;
using embedded::makeDouble;
using embedded::makeRow;

// At this orientation the row and column offsets of a patch run straight along the image's rows
// and columns, so expected samples can be read off the pixel grid.
constexpr double kAxis = kAxisAlignedOrientation;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Compared with the entry's message in full, so a change of wording in the entry must be repeated
// here.
const char* const kInputMessage =
    "The input arguments should be 4: image, filter size, image of local orientation, nonlocal search "
    "window half size";

// Holds its own vectors, with one matrix column per pixel: K values in table and distances, P in
// patches. Left empty when the call failed.
struct Outputs {
  std::vector<double> table;
  std::vector<double> patches;
  std::vector<double> distances;  // with three outputs
};

// Runs tiltseek through the embedded host; the image is M x N, column-major.
Outputs runTiltseek(int M, int N, const std::vector<double>& image, const std::vector<double>& filterSize,
                    const std::vector<double>& orientation, double ws, int outputs = 2) {
  // The four inputs go in the order image, filter size, orientation, search half size. filterSize
  // carries {pr, pc, pk}: the two patch radii and the number that gives K = 2*pk + 1 table slots
  // per pixel.
  auto result = callEntry(tiltseekEntry, outputs,
                          {makeDouble(M, N, image), makeRow(filterSize),
                           makeDouble(M, N, orientation), makeRow({ws})});
  // A non-fatal check, because gtest's ASSERT macros work only in functions returning void. The
  // early return below keeps a failed call from indexing its outputs.
  EXPECT_FALSE(result.failed) << result.message;
  if (result.failed) return {};
  return {embedded::arrayValues(result.outputs[0]), embedded::arrayValues(result.outputs[1]),
          outputs == 3 ? embedded::arrayValues(result.outputs[2]) : std::vector<double>{}};
}

// Columns lie one after another, so column index starts at rows * index. With rows = 9 and index =
// 4 the result is elements 36 to 44, the patch vector of pixel 4. The caller must keep index below
// the number of columns.
std::vector<double> column(const std::vector<double>& matrix, std::size_t rows, std::size_t index) {
  return std::vector<double>(matrix.begin() + rows * index, matrix.begin() + rows * (index + 1));
}

// Pixel (r, c) holds 10*(r + rowBase) + (c + colBase).
std::vector<double> gridImage(int M, int N, int rowBase, int colBase) {
  std::vector<double> image(static_cast<std::size_t>(M) * N);
  // Each value names its own position: with bases of 1, pixel (1, 2) of a 3 x 3 image holds 23 and
  // lies at index 1 + 2 * 3 = 7. A wrong sample therefore shows which pixel it came from.
  for (int c = 0; c < N; ++c)
    for (int r = 0; r < M; ++r) image[r + c * M] = 10.0 * (r + rowBase) + (c + colBase);
  return image;
}

// ---- Argument counts and the host-call contract ----

class TiltseekContractTest : public HostTest {
 protected:
  // The smallest input with every radius at 1: K = 2*1 + 1 = 3 slots, P = 3 * 3 = 9 samples and MN
  // = 4 pixels, which are the sizes the call-order tests expect.
  std::vector<const mxArray*> fourInputs() {
    return {makeDouble(2, 2, {1, 2, 3, 4}), makeRow({1, 1, 1}), makeDouble(2, 2, {kAxis, kAxis, kAxis, kAxis}),
            makeRow({1})};
  }
};

TEST_F(TiltseekContractTest, WrongInputCountGivesTheInputMessageFirst) {
  struct Case { std::size_t inputs; int outputs; };
  // The last two have a wrong output count as well: the input count wins. (A
  // fifth input is read, to see whether options follow: the inputs are made
  // after each reset.)
  for (const Case& k : {Case{0, 2}, Case{3, 2}, Case{5, 2}, Case{3, 1}, Case{5, 0}}) {
    embedded::resetHost();
    const auto inputs = fourInputs();
    std::vector<const mxArray*> in(inputs);
    in.resize(k.inputs, inputs[0]);
    const auto result = callEntry(tiltseekEntry, k.outputs, in);
    EXPECT_TRUE(result.failed) << k.inputs << " inputs";
    EXPECT_EQ(result.message, kInputMessage) << k.inputs << " inputs";
    EXPECT_TRUE(embedded::coreHostCalls().empty()) << k.inputs << " inputs";
  }
}

TEST_F(TiltseekContractTest, OutputCountOtherThanOneTwoOrThreeIsAnErrorBeforeAnyRead) {
  for (int outputs : {0, 4, 5}) {
    embedded::resetHost();
    const auto result = callEntry(tiltseekEntry, outputs, fourInputs());
    EXPECT_TRUE(result.failed) << outputs << " outputs";
    EXPECT_FALSE(result.message.empty());
    EXPECT_EQ(result.message,
              "The output arguments should be 1, 2 or 3: nonlocal neighbour table, patch matrix, neighbour distances");
    EXPECT_TRUE(embedded::coreHostCalls().empty()) << outputs << " outputs";
    for (const mxArray* out : result.outputs) EXPECT_EQ(out, nullptr);
  }
}

TEST_F(TiltseekContractTest, HostCallsFollowTheDocumentedOrder) {
  const auto inputs = fourInputs();  // 2 x 2 image, pr = pc = pk = 1, ws = 1
  const auto result = callEntry(tiltseekEntry, 2, inputs);
  ASSERT_FALSE(result.failed) << result.message;
  const auto calls = embedded::coreHostCalls();
  // Fatal on purpose: the checks below index calls up to 11. The twelve are six input reads, two
  // creations, two output reads, and the creation and read of the distance row.
  ASSERT_EQ(calls.size(), 12u);
  const mxArray* table = result.outputs[0];
  const mxArray* patches = result.outputs[1];
  struct Expected { HostOp op; const mxArray* array; };
  // Rows and columns are asked of the image alone. The filter size and orientation are taken by
  // pointer, so their lengths have to fit without being looked up in this sequence.
  const Expected reads[] = {{HostOp::GetPr, inputs[0]}, {HostOp::GetM, inputs[0]}, {HostOp::GetN, inputs[0]},
                            {HostOp::GetPr, inputs[1]}, {HostOp::GetPr, inputs[2]}, {HostOp::GetPr, inputs[3]}};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(calls[i].op, reads[i].op) << "call " << i;
    EXPECT_EQ(calls[i].array, reads[i].array) << "call " << i;
  }
  EXPECT_EQ(calls[6].op, HostOp::Create);
  EXPECT_EQ(calls[6].array, table);
  EXPECT_EQ(calls[6].rows, 3);  // K
  EXPECT_EQ(calls[6].columns, 4);
  EXPECT_EQ(calls[6].flag, 0);
  EXPECT_EQ(calls[7].op, HostOp::Create);
  EXPECT_EQ(calls[7].array, patches);
  EXPECT_EQ(calls[7].rows, 9);  // P
  EXPECT_EQ(calls[7].columns, 4);
  EXPECT_EQ(calls[7].flag, 0);
  EXPECT_EQ(calls[8].op, HostOp::GetPr);
  EXPECT_EQ(calls[8].array, table);
  EXPECT_EQ(calls[9].op, HostOp::GetPr);
  EXPECT_EQ(calls[9].array, patches);
  // The search's own distance row, 1 x K, is created last and never returned.
  EXPECT_EQ(calls[10].op, HostOp::Create);
  EXPECT_EQ(calls[10].rows, 1);
  EXPECT_EQ(calls[10].columns, 3);
  EXPECT_EQ(calls[10].flag, 0);
  EXPECT_EQ(calls[11].op, HostOp::GetPr);
  // The row has no place among the outputs, so its creation and its read are matched to each
  // other, and the two checks below make sure it is neither output.
  EXPECT_EQ(calls[11].array, calls[10].array);
  EXPECT_NE(calls[10].array, table);
  EXPECT_NE(calls[10].array, patches);
}

// The distances come third in creation and in reading; the rest is unchanged.
TEST_F(TiltseekContractTest, ThirdOutputIsCreatedAfterTheOthersBeforeAnyData) {
  const auto result = callEntry(tiltseekEntry, 3, fourInputs());
  ASSERT_FALSE(result.failed) << result.message;
  const auto calls = embedded::coreHostCalls();
  ASSERT_EQ(calls.size(), 14u);
  ASSERT_EQ(result.outputs.size(), 3u);
  // Creations fill calls 6 to 8 and reads calls 9 to 11, both in output order. For i = 2, call 8
  // creates the distances and call 11 fetches their data.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(calls[6 + i].op, HostOp::Create) << "call " << 6 + i;
    EXPECT_EQ(calls[6 + i].array, result.outputs[i]);
    EXPECT_EQ(calls[9 + i].op, HostOp::GetPr) << "call " << 9 + i;
    EXPECT_EQ(calls[9 + i].array, result.outputs[i]);
  }
  EXPECT_EQ(calls[8].rows, 3);  // K
  EXPECT_EQ(calls[8].columns, 4);
  // The third output adds one creation and one read, which moves the search's own row from calls
  // 10 and 11 to calls 12 and 13.
  EXPECT_EQ(calls[12].op, HostOp::Create);
  EXPECT_EQ(calls[12].columns, 3);
  EXPECT_EQ(calls[13].op, HostOp::GetPr);
  EXPECT_EQ(calls[13].array, calls[12].array);
}

TEST_F(TiltseekContractTest, SizesComeFromTruncatedParameters) {
  // Truncation is toward zero, not down: in the last case -0.5 and -0.9 both become 0, giving P =
  // 1 and K = 1. Rounding down would give -1 for each.
  struct Case { std::vector<double> filterSize; double ws; std::size_t P, K; };
  // 1.9, 0.7, 2.99: pr = 1, pc = 0, pk = 2; both radii -1: P = 1 and nothing is sampled.
  for (const Case& k : {Case{{1.9, 0.7, 2.99}, 1.5, 3, 5}, Case{{-1, -1, 0}, 1, 1, 1},
                        Case{{0.9, -0.5, -0.9}, 0, 1, 1}}) {
    embedded::resetHost();
    const auto out = runTiltseek(3, 2, {1, 2, 3, 4, 5, 6}, k.filterSize, std::vector<double>(6, 0.3), k.ws);
    ASSERT_EQ(out.patches.size(), k.P * 6);
    ASSERT_EQ(out.table.size(), k.K * 6);
  }
  // Both radii negative: the 1 x MN patch matrix stays all zeros, every distance is 0, and
  // slot 0 of each pixel takes the first candidate of its scan (the clamped top-left one).
  const auto out = runTiltseek(3, 2, {1, 2, 3, 4, 5, 6}, {-1, -1, 0}, std::vector<double>(6, 0.3), 1, 3);
  EXPECT_EQ(out.patches, std::vector<double>(6, 0.0));
  // Indices count from 0. With half size 1, pixel (2, 1) scans from row 1 and column 0, so its
  // entry is 1 + 0 * 3 = 1, while pixel (1, 1) starts at row 0 and gets 0.
  EXPECT_EQ(out.table, (std::vector<double>{0, 0, 1, 0, 0, 1}));
  EXPECT_EQ(out.distances, std::vector<double>(6, 0.0));
  // A negative radius files nothing: every slot reads unfilled.
  EXPECT_EQ(runTiltseek(3, 2, {1, 2, 3, 4, 5, 6}, {0, 0, 1}, std::vector<double>(6, 0.3), -1, 3).distances,
            std::vector<double>(18, 1e10));
}

TEST_F(TiltseekContractTest, EmptyImageGivesEmptyOutputsAndStillCreatesTheDistanceRow) {
  for (const auto& size : {std::pair<int, int>{0, 3}, std::pair<int, int>{4, 0}}) {
    embedded::resetHost();
    // An empty orientation is enough because there are no pixels to look up. P and K come from the
    // filter size alone, so the outputs keep 9 and 3 rows with no columns.
    const auto result = callEntry(tiltseekEntry, 2,
                                  {makeDouble(size.first, size.second), makeRow({1, 1, 1}), makeRow({}), makeRow({1})});
    ASSERT_FALSE(result.failed) << result.message;
    EXPECT_EQ(embedded::arrayRows(result.outputs[0]), 3u);
    EXPECT_EQ(embedded::arrayColumns(result.outputs[0]), 0u);
    EXPECT_EQ(embedded::arrayRows(result.outputs[1]), 9u);
    EXPECT_EQ(embedded::arrayColumns(result.outputs[1]), 0u);
    EXPECT_EQ(embedded::coreHostCalls().size(), 12u);
  }
}

// ---- Sampling ----

class TiltseekSamplingTest : public HostTest {};

TEST_F(TiltseekSamplingTest, AxisAlignedGridReplicatesFirstRowsAndZeroesTheLastOnes) {
  const auto out = runTiltseek(3, 3, gridImage(3, 3, 1, 1), {1, 1, 0}, std::vector<double>(9, kAxis), 0);
  struct Case { int pix; std::vector<double> vector; };
  // Samples run through the column offsets first, then the row offsets. For pixel 0 the offsets of
  // -1 are clamped to row 0 and column 0, which repeats 11. For pixel 4 the third sample would be
  // 13, but it lies in the last column and reads 0.
  for (const Case& k : {Case{0, {11, 11, 12, 11, 11, 12, 21, 21, 22}},
                        Case{4, {11, 12, 0, 21, 22, 0, 0, 0, 0}},
                        Case{8, {22, 0, 0, 0, 0, 0, 0, 0, 0}},
                        Case{1, {11, 11, 12, 21, 21, 22, 0, 0, 0}}}) {
    EXPECT_EQ(column(out.patches, 9, k.pix), k.vector) << "pixel " << k.pix;
  }
  // The centre sample (element 4) of every pixel in the last row or last column is 0.
  for (int pix : {2, 5, 6, 7, 8}) EXPECT_EQ(out.patches[9 * pix + 4], 0.0) << "pixel " << pix;
}

TEST_F(TiltseekSamplingTest, SamplesAreSinglePrecisionValuesWidened) {
  std::vector<double> image(9, 0.0);
  image[0] = 1e300;  // above the largest single: infinity (top-left, so no zero weight meets it)
  image[1] = 0.1;
  image[3] = 1e-50;  // below the smallest single: 0
  const auto out = runTiltseek(3, 3, image, {0, 0, 0}, std::vector<double>(9, kAxis), 0);
  // Compared by bits, so a -0.0 in place of 0.0 would fail as well. The three special pixels lie
  // outside the last row and column, whose samples would be 0 whatever they held.
  EXPECT_SAME_BITS((std::vector<double>{kInf, static_cast<double>(0.1f), 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}),
                   out.patches);
  EXPECT_NE(out.patches[1], 0.1);
}

TEST_F(TiltseekSamplingTest, OrientationZeroTurnsTheColumnAxisOntoIncreasingRows) {
  const auto image = gridImage(5, 5, 0, 0);  // 10*r + c
  const std::vector<double> orientation(25, 0.0);
  const int centre = 2 + 2 * 5;
  const auto along = runTiltseek(5, 5, image, {0, 1, 0}, orientation, 0);
  // The vector holds column offsets -1, 0, 1, which here step through rows 1, 2, 3 of column 2.
  // The first sample is not exactly 12, hence a narrow range just below it, while the other two
  // are exact.
  const auto sampleAbove = column(along.patches, 3, centre);
  EXPECT_LT(sampleAbove[0], 12.0);
  EXPECT_GT(sampleAbove[0], 12.0 - 1e-5);
  EXPECT_EQ(sampleAbove[1], 22.0);
  EXPECT_EQ(sampleAbove[2], 32.0);
  const auto across = runTiltseek(5, 5, image, {1, 0, 0}, orientation, 0);
  // The row offsets turn as well, onto decreasing columns: offset -1 reads column 3 (23) and
  // offset 1 reads column 1 (21).
  EXPECT_EQ(column(across.patches, 3, centre), (std::vector<double>{23, 22, 21}));
}

TEST_F(TiltseekSamplingTest, FullPrecisionHalfPiIsNotTheAxisAlignedGrid) {
  const auto image = gridImage(5, 5, 1, 1);
  const auto axis = runTiltseek(5, 5, image, {1, 1, 0}, std::vector<double>(25, kAxis), 0);
  const auto halfPi = runTiltseek(5, 5, image, {1, 1, 0}, std::vector<double>(25, M_PI / 2), 0);
  ASSERT_EQ(axis.patches.size(), halfPi.patches.size());
  // Closeness alone would also pass if both orientations gave identical samples, so at least one
  // element has to differ.
  std::size_t differing = 0;
  for (std::size_t i = 0; i < axis.patches.size(); ++i) {
    if (axis.patches[i] != halfPi.patches[i]) ++differing;
    EXPECT_NEAR(axis.patches[i], halfPi.patches[i], 1e-4) << "element " << i;
  }
  EXPECT_GT(differing, 0u);
}

TEST_F(TiltseekSamplingTest, NonFiniteOrientationZeroesOnlyThatPixel) {
  const auto image = gridImage(4, 4, 1, 1);
  const std::vector<double> axis(16, kAxis);
  const auto reference = runTiltseek(4, 4, image, {1, 1, 0}, axis, 0);
  for (double bad : {kNaN, kInf, -kInf}) {
    std::vector<double> orientation(axis);
    orientation[5] = bad;
    const auto out = runTiltseek(4, 4, image, {1, 1, 0}, orientation, 0);
    for (int pix = 0; pix < 16; ++pix) {
      // Pixel 5 is (1, 1), away from the last row and column, so the zeros must come from its
      // orientation. Bits are compared for the other pixels to show that nothing leaks into them.
      const auto expected = pix == 5 ? std::vector<double>(9, 0.0) : column(reference.patches, 9, pix);
      EXPECT_SAME_BITS(expected, column(out.patches, 9, pix));
    }
  }
}

TEST_F(TiltseekSamplingTest, SingleRowIsAllZeroAndSingleColumnNearlySo) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> value(-100.0, 100.0);
  // Reaches beyond a full turn either way, since 2 pi is about 6.28.
  std::uniform_real_distribution<double> angle(-7.0, 7.0);
  for (const auto& size : {std::pair<int, int>{1, 9}, std::pair<int, int>{9, 1}}) {
    const int n = size.first * size.second;
    std::vector<double> image(n), orientation(n);
    for (int i = 0; i < n; ++i) {
      image[i] = value(rng);
      orientation[i] = angle(rng);
    }
    const auto out = runTiltseek(size.first, size.second, image, {2, 2, 0}, orientation, 0);
    ASSERT_EQ(out.patches.size(), 25u * n);
    for (double v : out.patches) {
      // In a 1 x 9 image row 0 is also the last row, so every sample is exactly 0. In a 9 x 1
      // image rounding may leave a remainder: singles between 128 and 256 lie 2^-16, about 1.5e-5,
      // apart, which stays under the bound.
      if (size.first == 1) {
        EXPECT_EQ(v, 0.0);
      } else {
        EXPECT_LE(std::fabs(v), 2e-5);  // one rounding error of a sum of at most 200
      }
    }
  }
}

TEST_F(TiltseekSamplingTest, NanPixelSpoilsExactlyTheFourSamplesThatUseIt) {
  std::vector<double> image = gridImage(4, 4, 1, 1);
  image[1 + 2 * 4] = kNaN;  // pixel (1, 2)
  // Radii of 0 give one sample per pixel, so out.patches[pix] is the pixel's whole vector.
  const auto out = runTiltseek(4, 4, image, {0, 0, 0}, std::vector<double>(16, kAxis), 0);
  // Itself, the pixel above, the one to its left and the one above-left.
  const std::vector<int> spoiled = {1 + 2 * 4, 0 + 2 * 4, 1 + 1 * 4, 0 + 1 * 4};
  for (int pix = 0; pix < 16; ++pix) {
    const bool expected = std::find(spoiled.begin(), spoiled.end(), pix) != spoiled.end();
    EXPECT_EQ(std::isnan(out.patches[pix]), expected) << "pixel " << pix;
  }
  // A spoiled pixel's own vector holds a NaN, so it files no neighbour.
  EXPECT_EQ(out.table[1 + 2 * 4], 0.0);
}

// ---- The sampling stage called directly ----

TEST(SampleSteeredPatchesTest, NegativeRadiusWritesNothing) {
  const std::vector<double> image = {1, 2, 3, 4, 5, 6};
  const std::vector<double> orientation(6, kAxis);
  struct Case { int32_t pr, pc; };
  // P cannot stand in for a check of the radii: two radii of -1 give (-1) * (-1) = 1, a
  // valid-looking size. INT32_MIN covers the range where 2 * pr + 1 no longer fits in 32 bits.
  for (const Case& k : {Case{-1, 0}, Case{0, -1}, Case{-1, -1}, Case{INT32_MIN, 0}, Case{2, INT32_MIN},
                        Case{INT32_MIN, INT32_MIN}}) {
    // The fill value -7.0 is neither 0 nor a possible sample of this image, so even a written zero
    // would be noticed.
    std::vector<double> patches(64, -7.0);
    sampleSteeredPatches(image.data(), 2, 3, orientation.data(), k.pr, k.pc, patches.data());
    EXPECT_EQ(patches, std::vector<double>(64, -7.0)) << k.pr << ", " << k.pc;
  }
}

// From 2^24 + 4 rows (or columns) on, the last index M - 1 rounds up to M in single
// precision. A point clamped there must still be sampled from inside the image: the
// element just past the image holds a NaN that would show in the result.
TEST(SampleSteeredPatchesTest, LastIndexRoundingUpNeverReadsPastTheImage) {
  // The last index is 16777219. Singles are 2 apart above 2^24, and this tie between 16777218 and
  // 16777220 goes to the even significand, giving 16777220, which equals the length.
  constexpr int32_t kLong = (1 << 24) + 4;
  // Memory from calloc and malloc has to go back through free, not the delete that unique_ptr uses
  // by default.
  struct Free { void operator()(void* p) const { std::free(p); } };
  // calloc'd zeros that are only read cost no memory.
  std::unique_ptr<double, Free> image(static_cast<double*>(std::calloc(kLong + 1, sizeof(double))));
  std::unique_ptr<double, Free> patches(static_cast<double*>(std::malloc(kLong * sizeof(double))));
  ASSERT_TRUE(image && patches);
  image.get()[kLong] = kNaN;
  // A NaN orientation clamps every sample point to (M - 1, N - 1), cheaply.
  std::vector<double> orientation(kLong, kNaN);
  for (const auto& size : {std::pair<int32_t, int32_t>{kLong, 1}, std::pair<int32_t, int32_t>{1, kLong}}) {
    sampleSteeredPatches(image.get(), size.first, size.second, orientation.data(), 0, 0, patches.get());
    int64_t nonZero = 0;
    // A NaN compares unequal to 0.0, so a read of the guard element is counted too. Counting first
    // avoids nearly 17 million separate expectations per shape.
    for (int32_t i = 0; i < kLong; ++i) nonZero += patches.get()[i] != 0.0;
    EXPECT_EQ(nonZero, 0) << size.first << " x " << size.second;
  }
}

// ---- Bit-for-bit agreement with the literal stages ----

// Bits must agree, NaN payloads included.
int64_t firstDifference(const std::vector<double>& expected, const std::vector<double>& actual) {
  // Returns -1 when all bits agree. When the sizes differ it returns the shorter length, so a
  // wrong output size also fails the callers' comparison with -1.
  return firstBitDifference(expected, actual);
}

// A non-integer parameter that truncates to n.
double towardZero(int n, double fraction) { return n < 0 ? n - fraction : n + fraction; }

// Draws the sizes, parameters and pixels of the random trials from one generator. Each draw
// advances it, so adding, dropping or moving a draw changes every later case of the same seed.
class RandomCase {
 public:
  explicit RandomCase(uint32_t seed) : rng_(seed) {}

  // Both ends are included: pick(0, 11) has twelve outcomes.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  double pixel() {
    // Three of the twelve outcomes are small integers and five ordinary values. The integers make
    // equal distances likely, which tests the order in which the search settles ties.
    switch (pick(0, 11)) {
      case 0: return kNaN;
      case 1: return pick(0, 1) ? kInf : -kInf;
      case 2: return (pick(0, 1) ? 1 : -1) * std::pow(10.0, pick(30, 300));  // huge, even beyond single
      case 3: return (pick(0, 1) ? 1 : -1) * std::pow(10.0, -pick(30, 50));  // tiny, subnormal or 0 in single
      case 4: case 5: case 6: return pick(-3, 3);                              // ties
      default: return std::uniform_real_distribution<double>(-100.0, 100.0)(rng_);
    }
  }

  double orientation() {
    // Half the draws are ordinary angles. The others aim at special paths: multiples of pi/4 up to
    // two pi either way, and angles within 4e-8 of the axis-aligned value, that value itself among
    // them.
    switch (pick(0, 13)) {
      case 0: return kNaN;
      case 1: return pick(0, 1) ? kInf : -kInf;
      case 2: return (pick(0, 1) ? 1 : -1) * std::pow(10.0, pick(5, 300));    // far range reduction
      case 3: return kAxis;
      case 4: return 0.0;
      case 5: return pick(-8, 8) * (M_PI / 4);
      case 6: return kAxis + pick(-4, 4) * 1e-8;
      default: return std::uniform_real_distribution<double>(-8.0, 8.0)(rng_);
    }
  }

  // With probability 1/4 all pixels share one orientation (whole-grid effects).
  void fill(int M, int N, std::vector<double>& image, std::vector<double>& orientation) {
    const std::size_t n = static_cast<std::size_t>(M) * N;
    image.resize(n);
    orientation.resize(n);
    // A patch holding a NaN files no neighbour, so without these cases, about one in three, many
    // tables would be largely empty and say little about the search.
    const bool clean = pick(0, 2) == 0;  // many cases without non-finite pixels reach the search
    const bool shared = pick(0, 3) == 0;
    // Written with this-> because the parameter of the same name hides the member function.
    const double common = this->orientation();
    for (std::size_t i = 0; i < n; ++i) {
      double v = pixel();
      while (clean && !std::isfinite(static_cast<float>(v))) v = pixel();
      image[i] = v;
      orientation[i] = shared ? common : this->orientation();
    }
  }

 private:
  std::mt19937 rng_;
};

// Runs the entry and the oracle's two stages on the same random input. Sizes start at 0 and the
// search half size at -1, so empty images and empty searches are covered along with ordinary ones.
TEST_F(TiltseekSamplingTest, BothOutputsMatchTheLiteralStagesBitForBit) {
  RandomCase random(20261218);
  for (int trial = 0; trial < 1500; ++trial) {
    int M = random.pick(0, 7), N = random.pick(0, 7);
    // The conditional picks which variable to assign, so about one case in five gets a single row
    // or column, perhaps with the other size 0.
    if (random.pick(0, 4) == 0) (random.pick(0, 1) ? M : N) = 1;
    const int pr = random.pick(0, 4) == 0 ? -1 : random.pick(0, 2);
    const int pc = pr < 0 ? -1 : random.pick(0, 2);  // one negative radius alone is a caller error
    const int pk = random.pick(0, 3);
    const int ws = random.pick(-1, 2);
    std::vector<double> image, orientation;
    random.fill(M, N, image, orientation);

    embedded::resetHost();
    // Alternates between two and three outputs, so the table and patches are checked with and
    // without the distances being asked for.
    const int outputs = 2 + trial % 2;
    const auto out =
        runTiltseek(M, N, image, {towardZero(pr, 0.5), towardZero(pc, 0.25), pk + 0.75}, orientation, ws, outputs);
    const int P = (2 * pc + 1) * (2 * pr + 1), K = 2 * pk + 1;
    // The zeros matter for negative radii: P is then 1, the sampling writes nothing, and the
    // expected matrix is this initial fill.
    std::vector<double> patches(static_cast<std::size_t>(P) * M * N, 0.0);
    std::vector<double> table(static_cast<std::size_t>(K) * M * N, 0.0), distanceRow(K), distances(table.size());
    oracle::sampleSteeredPatches(image.data(), M, N, orientation.data(), pr, pc, patches.data());
    // Searches the oracle's own patches, not the entry's, so the expected table does not depend on
    // the code under test.
    oracle::searchNeighbours(patches.data(), P, M, N, ws, K, table.data(), distanceRow.data(), distances.data());
    const auto where = [&] {
      return ::testing::Message() << "trial " << trial << ": " << M << " x " << N << ", pr " << pr << ", pc "
                                  << pc << ", pk " << pk << ", ws " << ws;
    };
    // Patches are compared first because the search works on them: a sampling error would
    // otherwise show up as a puzzling table difference.
    ASSERT_EQ(firstDifference(patches, out.patches), -1) << where();
    ASSERT_EQ(firstDifference(table, out.table), -1) << where();
    // With two outputs out.distances is empty, so comparing it would report a size difference.
    if (outputs == 3) {
      ASSERT_EQ(firstDifference(distances, out.distances), -1) << where();
    }
  }
}

}  // namespace
}  // namespace nlstack::testing
