// bm3d through the embedded host: bit-for-bit agreement with the literal
// oracle on random images (ties in the matching, NaN, Inf, huge and tiny
// values, images smaller than a block, sizes no multiple of the step, colour
// and other channel counts, both stages and the hard one alone) at every
// vector level and several thread counts; a tile with its frame gives the
// whole image's bits; and the argument contract.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "bm3d/bm3d_options.h"
#include "random_images.h"
#include "runtime/parallel.h"
#include "simd_levels.h"
#include "test_support.h"
#include "tests/oracle/literal_bm3d.h"

namespace nlstack::testing {
namespace {

using embedded::callEntry;
using embedded::makeDouble;
using embedded::makeDoubleOfDimensions;
using embedded::makeRow;
using embedded::makeString;

class Bm3dTest : public HostTest {};

// The rows of kCases and the two cases built in the tests are filled by position, so a field moved
// or inserted here shifts the values after it. The two bools side by side would swap without a
// compile error.
struct Case {
  int32_t M, N, C;
  Values values;
  double scale;  // the random values times this: small for many matches and ties
  double sigma;
  bool hard;     // 'Stage', 'hard'
  bool opponent;
  // Index 0 is the value for the hard stage and index 1 the one for the Wiener stage. settingsOf
  // hands them to the oracle stage by stage, while moduleOf passes each pair as a two-element row.
  int32_t block[2], step[2], ws[2], group[2];
};

// Small windows and images keep the oracle quick; the defaults' sizes run
// in the frame test and the Octave tests.
const Case kCases[] = {
    {23, 19, 1, Values::Ties, 0.05, 0.1, false, false, {8, 8}, {3, 3}, {4, 3}, {16, 32}},
    {30, 26, 1, Values::Smooth, 0.3, 0.1, false, false, {8, 7}, {3, 4}, {5, 5}, {16, 32}},
    {20, 21, 3, Values::Ties, 0.04, 0.2, false, true, {6, 5}, {2, 3}, {3, 4}, {8, 16}},
    {17, 18, 3, Values::Special, 0.1, 0.1, false, true, {5, 5}, {3, 2}, {3, 3}, {16, 16}},
    {25, 16, 2, Values::Special, 0.05, 0.3, false, false, {4, 4}, {2, 3}, {4, 2}, {4, 32}},
    {14, 22, 1, Values::Wide, 1.0, 0.5, true, false, {6, 6}, {4, 4}, {6, 6}, {16, 16}},
    {5, 3, 1, Values::Smooth, 0.2, 0.1, false, false, {8, 8}, {3, 3}, {4, 4}, {16, 32}},    // smaller than a block
    {7, 12, 3, Values::Ties, 0.05, 0.1, false, true, {8, 6}, {3, 3}, {2, 3}, {16, 32}},    // rows below a block
    {1, 9, 4, Values::Smooth, 0.2, 0.05, true, false, {3, 3}, {1, 1}, {2, 2}, {2, 2}},
    {33, 35, 1, Values::Ties, 0.03, 0.1, false, false, {3, 4}, {5, 2}, {7, 3}, {1, 2}},    // step above the block
    {31, 29, 1, Values::Smooth, 0.3, 0.25, false, false, {12, 11}, {4, 6}, {3, 3}, {16, 32}},  // high noise
    {26, 24, 3, Values::Special, 0.1, 0.25, false, true, {12, 11}, {4, 6}, {2, 3}, {8, 16}},
};

// Sizes come from the case, but the match thresholds and the lambda come from the module's own
// defaults. The comparison with the oracle therefore checks the filtering and says nothing about
// whether those defaults are well chosen.
oracle::Bm3dSettings settingsOf(const Case& k) {
  Bm3dParameters p;
  // The defaults depend on sigma and the channel count, so they are worked out for each case.
  // moduleOf passes no 'Lambda', which leaves the entry on its default too; both sides must agree
  // here or no bits would match.
  defaultBm3dParameters(k.sigma, k.C, &p);
  oracle::Bm3dSettings s{};
  s.sigma = k.sigma;
  s.wienerStage = !k.hard;
  s.opponent = k.opponent && k.C == 3;
  s.hard = {k.block[0], k.step[0], k.ws[0], k.group[0], p.hard.threshold, p.hard.lambda};
  s.wiener = {k.block[1], k.step[1], k.ws[1], k.group[1], p.wiener.threshold, 0.0};
  // The image is its own frame here: the frame's extents equal the image's.
  s.frame[2] = k.M;
  s.frame[3] = k.N;
  return s;
}

const mxArray* imageArray(int32_t M, int32_t N, int32_t C, const std::vector<double>& image) {
  return C == 1 ? makeDouble(M, N, image)
                : makeDoubleOfDimensions({std::size_t(M), std::size_t(N), std::size_t(C)}, image);
}

// Runs the entry on one case and returns the output values in column-major order. On failure it
// records the error and returns an empty vector, so a caller that indexes the result has to check
// its size first. Options in extra go after the case's own.
std::vector<double> moduleOf(const Case& k, const std::vector<double>& image, std::vector<const mxArray*> extra = {}) {
  // The name 'blocksize' is in lower case while the entry's messages spell it 'BlockSize', so each
  // run also needs option names to match regardless of case.
  std::vector<const mxArray*> inputs = {
      imageArray(k.M, k.N, k.C, image), makeRow({k.sigma}),
      makeString("blocksize"), makeRow({double(k.block[0]), double(k.block[1])}),
      makeString("Step"), makeRow({double(k.step[0]), double(k.step[1])}),
      makeString("SearchRadius"), makeRow({double(k.ws[0]), double(k.ws[1])}),
      makeString("GroupSize"), makeRow({double(k.group[0]), double(k.group[1])}),
      makeString("Stage"), makeString(k.hard ? "hard" : "both")};
  // The option is passed for three channels alone, since 'opponent' is refused for other counts.
  // With three channels even 'none' is spelled out, so the case decides and not the default.
  if (k.C == 3) inputs.insert(inputs.end(), {makeString("ColourTransform"), makeString(k.opponent ? "opponent" : "none")});
  inputs.insert(inputs.end(), extra.begin(), extra.end());
  const auto result = callEntry(bm3dEntry, 1, inputs);
  // An ASSERT macro returns void and would not compile in a function that returns a vector, hence
  // the EXPECT followed by an explicit return.
  EXPECT_FALSE(result.failed) << result.message;
  if (result.failed) return {};
  // A single-channel image must come back with two dimensions, so the channel count is expected as
  // a third one only above 1.
  std::vector<std::size_t> dimensions{std::size_t(k.M), std::size_t(k.N)};
  if (k.C > 1) dimensions.push_back(std::size_t(k.C));
  EXPECT_EQ(embedded::arrayDimensions(result.outputs[0]), dimensions);
  return embedded::arrayValues(result.outputs[0]);
}

std::vector<double> scaled(std::vector<double> v, double scale) {
  for (double& x : v) x = x * scale;
  return v;
}

TEST_F(Bm3dTest, AgreesWithTheLiteralStagesBitForBitAtEveryLevelAndThreadCount) {
  // With no minimum of work per thread, images as small as these can still be split among threads;
  // otherwise the thread counts below might make no difference. The old value is put back at the
  // end.
  const double previous = setMinimumWorkPerThread(0);
  // A fixed start makes failures repeatable, and the increment gives each case its own image.
  // Inserting a case changes the images of those after it.
  uint64_t seed = 11;
  for (const Case& k : kCases) {
    const std::vector<double> image =
        scaled(randomValues(std::size_t(k.M) * k.N * k.C, k.values, seed++), k.scale);
    std::vector<double> expected(image.size());
    // The oracle runs once per case, outside the loops, because its result is the reference for
    // each level and thread count.
    oracle::bm3d(image.data(), k.M, k.N, k.C, settingsOf(k), expected.data());
    for (const TestLevel& level : testLevels())
      for (const char* threads : {"1", "3", "8"}) {
        SCOPED_TRACE(std::to_string(k.M) + " x " + std::to_string(k.N) + " x " + std::to_string(k.C) + ", block " +
                     std::to_string(k.block[0]) + ", " + level.name() + ", " + threads + " threads");
        // The level and the thread variable are set before the entry is called and stay in force
        // until the end of the loop body.
        ScopedLevel scoped(level);
        ScopedEnv env("NLSTACK_THREADS", threads);
        // Bits are compared rather than values: a NaN is unequal to itself under ==, and 0.0
        // equals -0.0.
        EXPECT_SAME_BITS(expected, moduleOf(k, image));
        // moduleOf builds its input arrays anew on each call and returns plain doubles, so nothing
        // made before the reset is used after it.
        embedded::resetHost();
      }
  }
  setMinimumWorkPerThread(previous);
}

// A tile with its frame and a margin of 2 (ws + B - 1) per stage gives the
// whole image's bits inside the margin.
TEST_F(Bm3dTest, ATileInItsFrameGivesTheWholeImagesBits) {
  const double previous = setMinimumWorkPerThread(0);
  const int32_t M = 150, N = 140;
  const Case whole{M, N, 1, Values::Smooth, 0.5, 0.1, false, false, {8, 7}, {3, 4}, {6, 7}, {16, 32}};
  const std::vector<double> image = scaled(randomValues(std::size_t(M) * N, Values::Smooth, 3), 0.5);
  const std::vector<double> full = moduleOf(whole, image);
  ASSERT_EQ(full.size(), image.size());
  // A pixel gets values from blocks up to B - 1 away, matched by a reference up to ws further.
  // That reference in turn reads blocks as far off on its other side, hence the factor 2. Here
  // this is 2 * 13 + 2 * 13 = 52 pixels.
  const int32_t halo = 2 * (6 + 8 - 1) + 2 * (7 + 7 - 1);
  struct Tile { int32_t r0, c0, rows, cols; };
  // The first tile is cut at the top only, the second at the left only, the third on four sides.
  // Each cut offset is no multiple of 3 or of 4, the two steps, so references counted from the
  // tile's corner instead of the frame's would fall elsewhere.
  for (const Tile& t : {Tile{31, 0, 119, 140}, Tile{0, 5, 150, 135}, Tile{20, 27, 120, 110}}) {
    std::vector<double> part(std::size_t(t.rows) * t.cols);
    for (int32_t c = 0; c < t.cols; ++c)
      for (int32_t r = 0; r < t.rows; ++r) part[r + std::size_t(c) * t.rows] = image[(t.r0 + r) + std::size_t(t.c0 + c) * M];
    Case k = whole;
    k.M = t.rows;
    k.N = t.cols;
    // The option counts rows and columns from 1, so the first tile passes [32, 1, 150, 140].
    const std::vector<double> got =
        moduleOf(k, part, {makeString("Frame"), makeRow({double(t.r0 + 1), double(t.c0 + 1), double(M), double(N)})});
    ASSERT_EQ(got.size(), part.size());
    int64_t compared = 0;
    for (int32_t c = 0; c < t.cols; ++c)
      for (int32_t r = 0; r < t.rows; ++r) {
        const int32_t R = t.r0 + r, Cc = t.c0 + c;
        // The margin applies only on sides where the tile was cut. Where it ends at the image's
        // border no neighbours are lost, and pixels up to the edge must match.
        const bool inner = (t.r0 == 0 || r >= halo) && (t.r0 + t.rows == M || r < t.rows - halo) &&
                           (t.c0 == 0 || c >= halo) && (t.c0 + t.cols == N || c < t.cols - halo);
        if (!inner) continue;
        ++compared;
        ASSERT_EQ(bitsOf(got[r + std::size_t(c) * t.rows]), bitsOf(full[R + std::size_t(Cc) * M]))
            << "tile at " << t.r0 << ", " << t.c0 << ": row " << R << ", column " << Cc;
      }
    // Guards against a loop that skips everything. A tile cut on both sides needs more than 104
    // pixels that way; the third has 120 by 110, which leaves 16 * 6 = 96 pixels to compare.
    EXPECT_GT(compared, 0);
  }
  setMinimumWorkPerThread(previous);
}

// A NaN takes no group: pixels whose every covering block holds it keep
// their values, the rest are denoised from finite blocks.
TEST_F(Bm3dTest, UnusableBlocksGiveNoValueToOtherPixels) {
  const Case k{24, 24, 1, Values::Smooth, 0.3, 0.1, false, false, {8, 8}, {3, 3}, {5, 5}, {16, 32}};
  std::vector<double> image = scaled(randomValues(24 * 24, Values::Smooth, 5), 0.3);
  image[12 + 12 * 24] = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> out = moduleOf(k, image);
  ASSERT_EQ(out.size(), image.size());
  EXPECT_TRUE(std::isnan(out[12 + 12 * 24]));
  // A pixel beside the NaN either keeps its finite input or averages finite blocks, so a single
  // non-finite value here means that a block holding the NaN was used.
  for (std::size_t i = 0; i < out.size(); ++i)
    if (i != 12 + 12 * 24) {
      EXPECT_TRUE(std::isfinite(out[i])) << i;
    }
}

// The thresholds and the profile switch are stated for [0, 1]: the same
// picture in 0..255 with 'DataRange', 255 makes the same choices, so the
// results differ by rounding alone. Sigma 30/255 sits below the switch,
// which a switch left in [0, 1] units would cross.
TEST_F(Bm3dTest, ADataRangeScalesTheThresholdsAndTheProfileSwitch) {
  const std::vector<double> unit = scaled(randomValues(40 * 37, Values::Smooth, 11), 0.3);
  std::vector<double> grey(unit.size());
  for (std::size_t i = 0; i < unit.size(); ++i) grey[i] = unit[i] * 255.0;
  // The entry is called directly because moduleOf would fix the block, step, window and group
  // sizes, and this test needs the defaults chosen from sigma.
  const auto inUnits = callEntry(bm3dEntry, 1, {makeDouble(40, 37, unit), makeRow({30.0 / 255.0})});
  const auto inGreyLevels = callEntry(bm3dEntry, 1, {makeDouble(40, 37, grey), makeRow({30.0}),
                                                     makeString("DataRange"), makeRow({255})});
  ASSERT_FALSE(inUnits.failed) << inUnits.message;
  ASSERT_FALSE(inGreyLevels.failed) << inGreyLevels.message;
  const std::vector<double> a = embedded::arrayValues(inUnits.outputs[0]);
  const std::vector<double> b = embedded::arrayValues(inGreyLevels.outputs[0]);
  ASSERT_EQ(a.size(), b.size());
  // Scaling by 255 rounds, so equal bits can't be expected. The tolerance leaves room for that
  // rounding but hardly for a different set of matched blocks.
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(b[i] / 255.0, a[i], 1e-9) << i;
}

TEST_F(Bm3dTest, KeepsAnEmptyImageEmpty) {
  for (const std::vector<std::size_t>& dims :
       std::vector<std::vector<std::size_t>>{{0, 0}, {0, 5}, {4, 0}, {3, 4, 0}}) {
    const auto result = callEntry(bm3dEntry, 1, {makeDoubleOfDimensions(dims), makeRow({0.1})});
    ASSERT_FALSE(result.failed) << result.message;
    // Trailing dimensions of 1 beyond the second are dropped from the expectation, as the host's
    // arrays do not keep them. A trailing 0 stays, so {3, 4, 0} is expected whole.
    std::vector<std::size_t> expected = dims;
    while (expected.size() > 2 && expected.back() == 1) expected.pop_back();
    EXPECT_EQ(embedded::arrayDimensions(result.outputs[0]), expected);
  }
}

TEST_F(Bm3dTest, RefusesBadArgumentsWithTheirIdentifiers) {
  struct Bad {
    const char* what;
    // A function instead of ready arrays: the table is static, and each row's arrays are created
    // only when its turn comes, after the reset that ends the row before.
    std::vector<const mxArray*> (*inputs)();
    const char* identifier;
    const char* message;
  };
  static const Bad kBad[] = {
      {"one input", [] { return std::vector<const mxArray*>{makeDouble(3, 3)}; }, "",
       "The input arguments should be at least 2: image, noise sigma, then name-value options"},
      {"char image", [] { return std::vector<const mxArray*>{makeString("abc"), makeRow({1})}; },
       "nlstack:badImageClass", "image must be a real double, single, uint8, uint16 or int16 array"},
      {"zero sigma", [] { return std::vector<const mxArray*>{makeDouble(3, 3), makeRow({0})}; },
       "nlstack:notPositive", "noise sigma must be finite and positive (it is 0)"},
      {"an unknown name",
       [] { return std::vector<const mxArray*>{makeDouble(3, 3), makeRow({1}), makeString("Block"), makeRow({2})}; },
       "nlstack:unknownOption",
       "unknown option 'Block'; the options are 'BlockSize', 'Step', 'GroupSize', 'SearchRadius', 'Lambda', "
       "'Stage', 'ColourTransform', 'Frame' and 'DataRange'"},
      {"a group size of three",
       [] { return std::vector<const mxArray*>{makeDouble(3, 3), makeRow({1}), makeString("GroupSize"), makeRow({3})}; },
       "nlstack:badOptionValue", "option 'GroupSize' takes powers of two from 1 to 128 (it has 3)"},
      {"three block sizes",
       [] {
         return std::vector<const mxArray*>{makeDouble(3, 3), makeRow({1}), makeString("BlockSize"), makeRow({4, 5, 6})};
       },
       "nlstack:badOptionValue", "option 'BlockSize' takes 1 to 2 values (it has 3)"},
      {"a step of zero",
       [] { return std::vector<const mxArray*>{makeDouble(3, 3), makeRow({1}), makeString("Step"), makeRow({0})}; },
       "nlstack:badOptionValue", "option 'Step' takes integers from 1 to 32 (it has 0)"},
      {"an unknown stage",
       [] { return std::vector<const mxArray*>{makeDouble(3, 3), makeRow({1}), makeString("Stage"), makeString("wiener")}; },
       "nlstack:badOptionValue", "option 'Stage' must be 'both' or 'hard'"},
      {"opponent colours of two channels",
       [] {
         return std::vector<const mxArray*>{makeDoubleOfDimensions({4, 4, 2}), makeRow({1}),
                                            makeString("ColourTransform"), makeString("opponent")};
       },
       "nlstack:badOptionValue", "option 'ColourTransform': 'opponent' takes 3 channels (the image has 2)"},
      {"a window too wide for its step",
       [] {
         // The image is only 3 x 3, so the size in the message follows from the options and not
         // from the image.
         return std::vector<const mxArray*>{makeDouble(3, 3), makeRow({1}), makeString("SearchRadius"), makeRow({255}),
                                            makeString("Step"), makeRow({1})};
       },
       "nlstack:sizeOverflow",
       "SearchRadius, Step, BlockSize and GroupSize: a thread would hold 1380 MB for its references (at most 256); "
       "take a larger step or a smaller window"},
      {"a part smaller than a block",
       [] {
         // Three rows are fewer than the default block of 8. The same shortage is accepted without
         // 'Frame', as the 5 x 3 case in kCases shows.
         return std::vector<const mxArray*>{makeDouble(3, 9), makeRow({0.1}), makeString("Frame"),
                                            makeRow({1, 1, 30, 30})};
       },
       "nlstack:badOptionValue", "option 'Frame': a part of a larger image must hold a whole block (8 x 8)"},
      {"a frame too small",
       [] {
         // Three rows starting at row 2 end at row 4, one past the frame's 3 rows.
         return std::vector<const mxArray*>{makeDouble(3, 3), makeRow({1}), makeString("Frame"), makeRow({2, 1, 3, 3})};
       },
       "nlstack:badOptionValue",
       "option 'Frame' must be [first row, first column, rows, columns] of a larger image that holds the image"},
  };
  for (const Bad& bad : kBad) {
    SCOPED_TRACE(bad.what);
    const auto result = callEntry(bm3dEntry, 1, bad.inputs());
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.identifier, bad.identifier);
    // The whole text is compared, so rewording a message or adding an option to the list means
    // changing this table too.
    EXPECT_EQ(result.message, bad.message);
    embedded::resetHost();
  }
}

}  // namespace
}  // namespace nlstack::testing
