// nlmeans through the embedded host: bit-for-bit agreement with the literal
// oracle on random images (ties, NaN, Inf, huge and tiny values, odd sizes,
// borders, colour) at every vector level and several thread counts; the
// accuracy of its exponential against std::exp; and the argument contract.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "nlmeans/nlmeans_denoise.h"
#include "random_images.h"
#include "runtime/parallel.h"
#include "simd_levels.h"
#include "test_support.h"
#include "tests/oracle/literal_nlmeans.h"

namespace nlstack::testing {
namespace {

using embedded::callEntry;
using embedded::makeDouble;
using embedded::makeDoubleOfDimensions;
using embedded::makeLogicalOfDimensions;
using embedded::makeRow;
using embedded::makeString;

// Adds nothing to HostTest but a suite name, so a test that changes a process-wide setting, such
// as the minimum work per thread, has to put it back itself.
class NlmeansTest : public HostTest {};

// One row feeds two calls that must mean the same: oracleOf hands the fields over as plain
// arguments, moduleOf turns them into host arrays and name-value options. The rows are filled by
// position, so a new field belongs at the end with a default.
struct Case {
  // Rows, columns and channels, then the patch and the search radius. A radius counts pixels to
  // each side: ws = 2 is a window of 5 x 5, and ws = 0 leaves the pixel itself as its only
  // candidate.
  int32_t M, N, C, pr, ws;
  Values values;
  double sigma, h;
  // The oracle receives the 0 as it stands. The module refuses a K of 0, so moduleOf leaves the
  // option out instead.
  int32_t K = 0;  // the nearest selection's K, 0 for the whole window
};

// Several tiles down and across (64 x 32 pixels a tile), single rows and
// columns, patches and windows wider than the image.
const Case kCases[] = {
    {1, 1, 1, 1, 2, Values::Smooth, 0.1, 0.06},   {1, 23, 1, 2, 3, Values::Ties, 0.5, 0.4},
    {29, 1, 3, 1, 4, Values::Special, 0.3, 0.3},  {5, 7, 1, 3, 9, Values::Wide, 0.2, 0.5},
    {70, 19, 1, 2, 3, Values::Smooth, 0.05, 0.03}, {67, 33, 1, 1, 2, Values::Special, 1.0, 0.8},
    {66, 18, 3, 2, 2, Values::Ties, 0.7, 1.1},     {13, 40, 4, 0, 3, Values::Special, 0.4, 0.2},
    {130, 17, 2, 1, 1, Values::Wide, 3.0, 2.0},    {31, 37, 16, 1, 2, Values::Smooth, 0.2, 0.3},
    {9, 11, 1, 2, 0, Values::Special, 0.1, 0.1},    {70, 40, 1, 2, 8, Values::Smooth, 0.1, 0.07},
    {72, 36, 2, 4, 6, Values::Special, 0.5, 0.6},
    // The nearest selection: ties (Ties), NaN and Inf (Special), K above the
    // window's candidate count.
    {67, 35, 1, 2, 4, Values::Ties, 0.5, 0.5, 7},   {30, 33, 3, 1, 3, Values::Special, 0.3, 0.4, 12},
    {20, 9, 1, 1, 2, Values::Smooth, 0.1, 0.1, 100}, {66, 40, 1, 0, 5, Values::Wide, 1.0, 2.0, 1},
    // A window far past the image (the module leaves out the shifts that
    // only meet candidates outside it).
    {9, 7, 1, 1, 60, Values::Special, 0.2, 0.2},    {8, 5, 2, 1, 40, Values::Ties, 0.2, 0.3, 6},
};

// Runs the reference on the same column-major values the module gets. The output is sized
// beforehand because the oracle writes through a bare pointer.
std::vector<double> oracleOf(const Case& k, const std::vector<double>& image) {
  std::vector<double> out(image.size());
  oracle::nlmeans(image.data(), k.M, k.N, k.C, k.pr, k.ws, k.sigma, k.h, k.K, out.data());
  return out;
}

// Makes the call the way a user of the host would and returns the denoised values in column-major
// order. A failed call is recorded as a test failure and gives an empty vector, so a caller that
// indexes the result must check its size first.
std::vector<double> moduleOf(const Case& k, const std::vector<double>& image) {
  const mxArray* in = k.C == 1 ? makeDouble(k.M, k.N, image)
                               : makeDoubleOfDimensions({std::size_t(k.M), std::size_t(k.N), std::size_t(k.C)}, image);
  // The option names are spelled in mixed case on purpose: 'searchradius' and 'H' stand for the
  // 'SearchRadius' and 'h' of the error messages, so these calls also hold the module to ignoring
  // case in names.
  std::vector<const mxArray*> inputs = {in, makeRow({k.sigma}), makeString("PatchRadius"), makeRow({double(k.pr)}),
                                        makeString("searchradius"), makeRow({double(k.ws)}), makeString("H"),
                                        makeRow({k.h})};
  // Giving K is enough to choose the nearest selection; no 'Selection' option goes with it. A K
  // above the candidate count is legal: the row with K = 100 has ws = 2, a window of only 25.
  if (k.K > 0) inputs.insert(inputs.end(), {makeString("K"), makeRow({double(k.K)})});
  const auto result = callEntry(nlmeansEntry, 1, inputs);
  // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function returning
  // void. It does not leave the function, hence the explicit return before outputs[0] is read.
  EXPECT_FALSE(result.failed) << result.message;
  if (result.failed) return {};
  // The host keeps no third dimension of 1: a 70 x 19 x 1 case must come back as {70, 19}, a 66 x
  // 18 x 3 case with all three. The shape is checked apart from the values, which alone could not
  // tell 5 x 7 from 7 x 5.
  std::vector<std::size_t> dimensions{std::size_t(k.M), std::size_t(k.N)};
  if (k.C > 1) dimensions.push_back(std::size_t(k.C));
  EXPECT_EQ(embedded::arrayDimensions(result.outputs[0]), dimensions);
  return embedded::arrayValues(result.outputs[0]);
}

// Compares bits and not values, so that a NaN can match a NaN and a change in the order of
// floating-point operations shows up even when the difference is a single rounding.
TEST_F(NlmeansTest, AgreesWithTheLiteralStageBitForBitAtEveryLevelAndThreadCount) {
  // With no minimum, small images are not kept on one thread for having too little work, so the
  // thread counts tried below make a difference even for them.
  const double previous = setMinimumWorkPerThread(0);
  // Seeds follow the order of the table, so a row inserted in the middle changes the images of the
  // rows after it. A new row at the end leaves the others as they were.
  uint64_t seed = 1;
  for (const Case& k : kCases) {
    const std::vector<double> image = randomValues(std::size_t(k.M) * k.N * k.C, k.values, seed++);
    // Computed once for each case, outside the lambda: the reference does not depend on the vector
    // level or the thread count, while moduleOf runs again for each combination.
    const std::vector<double> expected = oracleOf(k, image);
    atEveryLevelAndThreadCount(std::to_string(k.M) + " x " + std::to_string(k.N) + " x " + std::to_string(k.C) +
                                   ", pr " + std::to_string(k.pr) + ", ws " + std::to_string(k.ws) + ", K " +
                                   std::to_string(k.K),
                               [&] { EXPECT_SAME_BITS(expected, moduleOf(k, image)); });
  }
  // Reached even after mismatches, because the expectations above do not end the test. Without it
  // the later tests in the process would run with the lowered minimum.
  setMinimumWorkPerThread(previous);
}

// A pixel whose patches all hold a NaN keeps its own value, and a NaN pixel
// stays NaN; pixels away from the NaN are denoised from finite neighbours.
TEST_F(NlmeansTest, NaNPatchesTakeNoValueFromOtherPixels) {
  // Patch radius 1 and search radius 3, that is 3 x 3 patches in a 7 x 7 window. The image is
  // large enough to have many pixels whose window never meets the NaN.
  const Case k{21, 21, 1, 1, 3, Values::Smooth, 0.3, 0.3};
  std::vector<double> image = randomValues(21 * 21, Values::Smooth, 5);
  // Row 10, column 10 in column-major order, index 220.
  image[10 + 10 * 21] = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> out = moduleOf(k, image);
  // Fatal, because moduleOf returns an empty vector after a failed call and the loop below indexes
  // out without further checks.
  ASSERT_EQ(out.size(), image.size());
  for (int32_t c = 0; c < 21; ++c)
    for (int32_t r = 0; r < 21; ++r) {
      const int64_t i = r + c * 21;
      // With patch radius 1, the patches that hold the NaN are those centred on rows 9 to 11 and
      // columns 9 to 11. The patch of (9, 9) spans rows and columns 8 to 10 and so reaches it.
      // Each distance from such a patch is NaN, which weighs 0, and the pixel is left with its own
      // value.
      if (r >= 9 && r <= 11 && c >= 9 && c <= 11) {
        // Only the centre is NaN, and it needs its own check since NaN compares unequal to itself.
        // The eight pixels around it must return unchanged to the last bit, not merely close.
        if (std::isnan(image[i]))
          EXPECT_TRUE(std::isnan(out[i]));
        else
          EXPECT_EQ(bitsOf(out[i]), bitsOf(image[i])) << "row " << r << ", column " << c;
      } else {
        // Windows here may still contain the NaN: the one of (12, 10) covers rows 9 to 15. A
        // weight of 0 alone would not be enough, since 0 times NaN is NaN, so such a candidate's
        // value must stay out of the sum altogether.
        EXPECT_TRUE(std::isfinite(out[i])) << "row " << r << ", column " << c;
      }
    }
}

// e^-x against std::exp over the range the weights use, the same bits at
// every level; 0 from 708 on and for NaN.
TEST_F(NlmeansTest, ExponentialIsWithinItsStatedErrorAndTheSameAtEveryLevel) {
  // Works in two steps: the oracle's exponential is measured against std::exp, then each kernel
  // set must reproduce the oracle's bits. The error bound thus holds for the kernels without being
  // measured for each.
  std::vector<double> x;
  // About 52,000 points, running past 708 so that the dense sweep crosses the cutoff too.
  for (double v = 0.0; v < 720.0; v += 0.0137) x.push_back(v);
  // The edges: zero, the smallest subnormal, half of ln 2 and ln 2 itself, the two sides of the
  // cutoff at 708, and the huge, infinite and NaN arguments that must give 0.
  for (double v : {0.0, 1e-300, 4.9e-324, 0.34657359027997264, 0.6931471805599453, 707.999, 708.0, 1e300,
                   std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
    x.push_back(v);
  std::vector<double> reference(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) reference[i] = oracle::nlmeansExp(x[i]);
  double worst = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Written as a negated comparison so that NaN takes this branch as well; x >= 708.0 would be
    // false for it. Comparing bits asks for +0, as -0 would compare equal by value.
    if (!(x[i] < 708.0)) {
      EXPECT_EQ(bitsOf(reference[i]), bitsOf(0.0)) << x[i];
      continue;
    }
    // Never zero in this branch: e^-708 is about 3.3e-308, still above the smallest normal double
    // of about 2.2e-308, so the division below gives a meaningful relative error.
    const double exact = std::exp(-x[i]);
    worst = std::fmax(worst, std::fabs(reference[i] - exact) / exact);
  }
  EXPECT_LT(worst, 5e-13);
  std::vector<const nlmeanskernels::KernelSet*> sets;
  for (SimdLevel level : supportedLevels()) sets.push_back(&nlmeansKernelsFor(level));
#if defined(NLSTACK_HAVE_EMULATED_AVX512)
  // These kernels are compiled in only under the macro and join the list only if they can run
  // here, so the number of sets compared varies with the build and the machine.
  if (emulated::avx512Runs()) sets.push_back(&emulated::avx512NlmeansKernels());
#endif
  for (const nlmeanskernels::KernelSet* set : sets) {
    SCOPED_TRACE(simdLevelName(set->level));
    std::vector<double> w(x.size());
    // The whole array goes through in one call, so neighbouring elements mix ordinary arguments
    // with 708, infinity and NaN. A vector kernel must therefore decide on the cutoff for each
    // element and not for a whole register.
    set->expNegative(x.data(), w.data(), static_cast<int64_t>(x.size()));
    EXPECT_SAME_BITS(reference, w);
  }
}

// No elements is a valid input, not an error: the result has the shape of the image, whichever of
// its dimensions is 0. The sigma is given, so nothing has to be estimated from an image without
// pixels.
TEST_F(NlmeansTest, KeepsAnEmptyImageEmpty) {
  for (const std::vector<std::size_t>& dims :
       std::vector<std::vector<std::size_t>>{{0, 0}, {0, 5}, {4, 0}, {3, 4, 0}, {0, 2, 3}}) {
    const auto result = callEntry(nlmeansEntry, 1, {makeDoubleOfDimensions(dims), makeRow({0.1})});
    // Fatal, so that outputs[0] is not read after a failed call; the remaining shapes are then
    // skipped.
    ASSERT_FALSE(result.failed) << result.message;
    // Follows the host in dropping dimensions of 1 at the end, past the second. {3, 4, 0} keeps
    // all three, since a trailing 0 is not a 1.
    std::vector<std::size_t> expected = dims;
    while (expected.size() > 2 && expected.back() == 1) expected.pop_back();
    EXPECT_EQ(embedded::arrayDimensions(result.outputs[0]), expected);
  }
}

// Holds the module to the exact identifier and text of each refusal, and to refusing before it
// creates an array. Most rows are valid calls but for one argument, so that only the check in
// question can fire.
TEST_F(NlmeansTest, RefusesBadArgumentsWithTheirIdentifiers) {
  struct Bad {
    const char* what;
    // A function instead of ready arrays: the table is static, while the arrays have to be made
    // row by row after the host is reset. The lambdas capture nothing, which is what lets them
    // convert to this pointer.
    std::vector<const mxArray*> (*inputs)();
    // The number of outputs asked for. It is 1 except in the two rows that test the output count
    // itself.
    int nlhs;
    const char* identifier;
    // Compared in full, including the numbers it quotes, so rewording a message in the module
    // means changing its row here.
    const char* message;
  };
  static const Bad kBad[] = {
      {"no input", [] { return std::vector<const mxArray*>{}; }, 1, "",
       "The input arguments should be at least 1: image, noise sigma (estimated when left out), then name-value "
       "options"},
      {"three outputs", [] { return std::vector<const mxArray*>{makeDouble(3, 3), makeRow({1})}; }, 3, "",
       "The output arguments should be at most 2: the denoised image and the settings used"},
      {"char image", [] { return std::vector<const mxArray*>{makeString("abc"), makeRow({1})}; }, 1,
       "nlstack:badImageClass", "image must be a real double, single, uint8, uint16 or int16 array"},
      {"four dimensions",
       [] { return std::vector<const mxArray*>{makeDoubleOfDimensions({2, 2, 2, 2}), makeRow({1})}; }, 1,
       "nlstack:notTwoDimensional", "image has 4 dimensions; pass an M x N or M x N x C image"},
      {"17 channels", [] { return std::vector<const mxArray*>{makeDoubleOfDimensions({2, 2, 17}), makeRow({1})}; },
       1, "nlstack:channelCount", "image has 17 channels; at most 16 are matched together"},
      {"an empty sigma", [] { return std::vector<const mxArray*>{makeDouble(3, 3), makeDouble(0, 0)}; }, 1,
       "nlstack:sigmaShape", "noise sigma must be a scalar or a 1 x 1 vector, one sigma per channel (it is 0 x 0)"},
      {"two sigmas for one channel", [] { return std::vector<const mxArray*>{makeDouble(3, 3), makeRow({0.1, 0.2})}; },
       1, "nlstack:sigmaShape",
       "noise sigma must be a scalar or a 1 x 1 vector, one sigma per channel (it is 1 x 2)"},
      {"a sigma matrix for three channels",
       [] { return std::vector<const mxArray*>{makeDoubleOfDimensions({2, 2, 3}), makeDouble(3, 3)}; }, 1,
       "nlstack:sigmaShape", "noise sigma must be a scalar or a 1 x 3 vector, one sigma per channel (it is 3 x 3)"},
      {"a zero among the channels' sigmas",
       [] { return std::vector<const mxArray*>{makeDoubleOfDimensions({2, 2, 3}), makeRow({0.1, 0, 0.1})}; }, 1,
       "nlstack:notPositive", "noise sigma must be finite and positive (it is 0)"},
      {"zero sigma", [] { return std::vector<const mxArray*>{makeDouble(3, 3), makeRow({0})}; }, 1,
       "nlstack:notPositive", "noise sigma must be finite and positive (it is 0)"},
      {"NaN sigma", [] { return std::vector<const mxArray*>{makeDouble(3, 3), makeRow({NAN})}; }, 1,
       "nlstack:notPositive", "noise sigma must be finite and positive (it is NaN)"},
      {"a name without value",
       [] { return std::vector<const mxArray*>{makeDouble(3, 3), makeRow({1}), makeString("h")}; }, 1,
       "nlstack:badOptionValue", "option 'h' has no value"},
      {"a number for a name",
       [] { return std::vector<const mxArray*>{makeDouble(3, 3), makeRow({1}), makeRow({2}), makeRow({2})}; }, 1,
       "nlstack:unknownOption", "option names must be character vectors ('PatchRadius', 'SearchRadius', 'h', "
       "'K', 'Selection', 'Volume', 'Noise' or 'Mask'); argument 3 is not"},
      {"an unknown name",
       [] { return std::vector<const mxArray*>{makeDouble(3, 3), makeRow({1}), makeString("Patch"), makeRow({2})}; },
       1, "nlstack:unknownOption", "unknown option 'Patch'; the options are 'PatchRadius', 'SearchRadius', 'h', "
       "'K', 'Selection', 'Volume', 'Noise' and 'Mask'"},
      {"a negative radius",
       [] {
         // -1 is a whole number within the 32-bit range, so it gets past those checks and is
         // refused for its sign.
         return std::vector<const mxArray*>{makeDouble(3, 3), makeRow({1}), makeString("SearchRadius"), makeRow({-1})};
       },
       1, "nlstack:negativeSize", "SearchRadius must not be negative"},
      {"an infinite radius",
       [] {
         return std::vector<const mxArray*>{makeDouble(3, 3), makeRow({1}), makeString("PatchRadius"),
                                            makeRow({INFINITY})};
       },
       1, "nlstack:notInt32", "PatchRadius must be finite and within the 32-bit signed integer range"},
      {"a huge patch",
       [] {
         // 1e9 fits a 32-bit integer, and so does a side of 3 + 2e9. It is the product of the two
         // padded sides, about 4e18, that goes over the limit.
         return std::vector<const mxArray*>{makeDouble(3, 3), makeRow({1}), makeString("PatchRadius"),
                                            makeRow({1e9})};
       },
       1, "nlstack:sizeOverflow",
       "PatchRadius and SearchRadius: the padded image's element count exceeds the 32-bit signed integer range"},
      {"a patch whose padded image passes 64 bits",
       [] {
         // Here twice the radius is already 4294967200, and two such sides multiply to about
         // 1.8e19, past the signed 64-bit maximum of about 9.2e18. The refusal must not depend on
         // a product that has wrapped around.
         return std::vector<const mxArray*>{makeDouble(101, 8), makeRow({1}), makeString("PatchRadius"),
                                            makeRow({2147483600})};
       },
       1, "nlstack:sizeOverflow",
       "PatchRadius and SearchRadius: the padded image's element count exceeds the 32-bit signed integer range"},
      {"K of zero",
       [] { return std::vector<const mxArray*>{makeDouble(3, 3), makeRow({1}), makeString("K"), makeRow({0})}; },
       1, "nlstack:notPositive", "K must be finite and positive (it is 0)"},
      {"a fractional K",
       [] { return std::vector<const mxArray*>{makeDouble(3, 3), makeRow({1}), makeString("K"), makeRow({0.5})}; },
       1, "nlstack:notInteger", "K must be a whole number (it is 0.5)"},
      {"a fractional radius",
       [] {
         // In range but not whole: the radius is refused rather than rounded to 2 or 3.
         return std::vector<const mxArray*>{makeDouble(3, 3), makeRow({1}), makeString("PatchRadius"), makeRow({2.5})};
       },
       1, "nlstack:notInteger", "PatchRadius must be a whole number (it is 2.5)"},
      {"an unknown selection",
       [] {
         return std::vector<const mxArray*>{makeDouble(3, 3), makeRow({1}), makeString("Selection"),
                                            makeString("first")};
       },
       1, "nlstack:badOptionValue", "option 'Selection' must be 'window' or 'nearest'"},
      {"a nearest selection over a huge window",
       [] {
         // A radius of 128 gives 2 * 128 + 1 = 257 candidates a side, the first size over the
         // limit; 127 gives the 255 still allowed.
         return std::vector<const mxArray*>{makeDouble(300, 300), makeRow({1}), makeString("SearchRadius"),
                                            makeRow({128}), makeString("K"), makeRow({3})};
       },
       1, "nlstack:sizeOverflow",
       "SearchRadius: the nearest selection takes a window of at most 255 x 255 candidates (it is 257 x 257)"},
      {"h of zero",
       [] { return std::vector<const mxArray*>{makeDouble(3, 3), makeRow({1}), makeString("h"), makeRow({0})}; }, 1,
       "nlstack:notPositive", "h must be finite and positive (it is 0)"},
      // Volumes, per-axis radii, masks and sigma maps.
      {"a volume without sigma",
       [] { return std::vector<const mxArray*>{makeDoubleOfDimensions({4, 4, 4}), makeString("Volume"), makeRow({1})}; },
       1, "nlstack:tooFewElements",
       "noise sigma must be given for a volume, a mask, Rician noise or per-axis radii (it is estimated for images "
       "alone)"},
      {"a volume's settings",
       [] {
         // A valid call for one output. Only the request for a second, the settings, makes it
         // fail.
         return std::vector<const mxArray*>{makeDoubleOfDimensions({4, 4, 4}), makeRow({1}), makeString("Volume"),
                                            makeRow({1})};
       },
       2, "", "The output arguments should be 1 for a volume, a mask, a sigma map, Rician noise or per-axis radii: "
       "the denoised image (their settings are fixed)"},
      {"five dimensions",
       [] {
         return std::vector<const mxArray*>{makeDoubleOfDimensions({2, 2, 2, 2, 2}), makeRow({1}), makeString("Volume"),
                                            makeRow({1})};
       },
       1, "nlstack:notTwoDimensional", "image has 5 dimensions; pass an M x N x S volume or an M x N x S x C one"},
      {"17 channels of a volume",
       [] {
         return std::vector<const mxArray*>{makeDoubleOfDimensions({2, 2, 2, 17}), makeRow({1}), makeString("Volume"),
                                            makeRow({1})};
       },
       1, "nlstack:channelCount", "image has 17 channels; a volume takes 1 to 16"},
      {"two radii for a volume",
       [] {
         // Two radii are accepted for an image but not for a volume, where the third axis would be
         // left without one.
         return std::vector<const mxArray*>{makeDoubleOfDimensions({4, 4, 4}), makeRow({1}), makeString("Volume"),
                                            makeRow({1}), makeString("PatchRadius"), makeRow({1, 1})};
       },
       1, "nlstack:badOptionValue", "option 'PatchRadius' takes 1 or 3 values for a volume (it has 2)"},
      {"three radii for an image",
       [] {
         // Three values pass the general limit of 1 to 3 and fail only against the image's two
         // axes. The four values of the next row stop at the general limit, with its different
         // message.
         return std::vector<const mxArray*>{makeDoubleOfDimensions({4, 4}), makeRow({1}), makeString("SearchRadius"),
                                            makeRow({1, 1, 1})};
       },
       1, "nlstack:badOptionValue", "option 'SearchRadius' takes 1 or 2 values for an image (it has 3)"},
      {"four radii",
       [] {
         return std::vector<const mxArray*>{makeDoubleOfDimensions({4, 4}), makeRow({1}), makeString("SearchRadius"),
                                            makeRow({1, 1, 1, 1})};
       },
       1, "nlstack:badOptionValue", "option 'SearchRadius' takes 1 to 3 values (it has 4)"},
      {"a negative radius of the slices",
       [] {
         // The negative value is in the third place, so the check has to look at each radius and
         // not just at the first.
         return std::vector<const mxArray*>{makeDoubleOfDimensions({4, 4, 4}), makeRow({1}), makeString("Volume"),
                                            makeRow({1}), makeString("PatchRadius"), makeRow({1, 1, -1})};
       },
       1, "nlstack:negativeSize", "PatchRadius must not be negative"},
      {"a double mask",
       [] {
         // The shape matches the image, so the class alone is at fault: a double array is not
         // taken as a mask. The next row turns this round, with a logical mask that lacks the
         // slices.
         return std::vector<const mxArray*>{makeDoubleOfDimensions({4, 4}), makeRow({1}), makeString("Mask"),
                                            makeDoubleOfDimensions({4, 4})};
       },
       1, "nlstack:badOptionValue", "option 'Mask' must be a logical array shaped like the image's pixels, M x N"},
      {"a mask of the wrong size",
       [] {
         return std::vector<const mxArray*>{makeDoubleOfDimensions({4, 4, 3}), makeRow({1}), makeString("Volume"),
                                            makeRow({1}), makeString("Mask"), makeLogicalOfDimensions({4, 4}, {})};
       },
       1, "nlstack:badOptionValue", "option 'Mask' must be a logical array shaped like the volume's voxels, M x N x S"},
      {"a sigma map of the wrong shape",
       [] {
         return std::vector<const mxArray*>{makeDoubleOfDimensions({4, 4, 3}), makeDoubleOfDimensions({4, 3}, {}),
                                            makeString("Volume"), makeRow({1})};
       },
       1, "nlstack:wrongRowCount", "noise sigma must be one value or one per voxel, shaped like the volume's voxels, "
       "M x N x S"},
      {"a sigma map with a zero",
       [] {
         // A 2 x 2 sigma on a 2 x 2 image has the shape of its pixels and so counts as a map,
         // unlike the 3 x 3 one refused for its shape above. One zero among its values is enough
         // for a refusal.
         return std::vector<const mxArray*>{makeDoubleOfDimensions({2, 2}), makeDoubleOfDimensions({2, 2}, {1, 1, 0, 1})};
       },
       1, "nlstack:notPositive", "noise sigma must be finite and positive (it is 0)"},
      {"an unknown noise",
       [] {
         return std::vector<const mxArray*>{makeDoubleOfDimensions({4, 4}), makeRow({1}), makeString("Noise"),
                                            makeString("poisson")};
       },
       1, "nlstack:badOptionValue", "option 'Noise' must be 'gaussian' or 'rician'"},
      {"a nearest selection of a volume",
       [] {
         // K alone chooses the nearest selection, which is why the message speaks of 'Selection'
         // although the call never names it.
         return std::vector<const mxArray*>{makeDoubleOfDimensions({4, 4, 4}), makeRow({1}), makeString("Volume"),
                                            makeRow({1}), makeString("K"), makeRow({3})};
       },
       1, "nlstack:badOptionValue", "option 'Selection' 'nearest' takes an image alone: no 'Volume', 'Mask', 'Noise' "
       "'rician', sigma map or per-axis radii"},
      {"a huge patch of a volume",
       [] {
         return std::vector<const mxArray*>{makeDoubleOfDimensions({4, 4, 4}), makeRow({1}), makeString("Volume"),
                                            makeRow({1}), makeString("PatchRadius"), makeRow({1e6})};
       },
       1, "nlstack:sizeOverflow", "PatchRadius: a radius of the 3-D path is at most 65536 (it is 1000000)"},
      {"a patch of a volume past the scratch",
       [] {
         // 300 is well under the cap of 65536 that stops the row before, so the scratch limit of
         // 2^27 = 134217728 values has to catch it. The count in the message follows from how a
         // tile's scratch is laid out, and a change to that layout changes it here.
         return std::vector<const mxArray*>{makeDoubleOfDimensions({4, 4, 4}), makeRow({1}), makeString("Volume"),
                                            makeRow({1}), makeString("PatchRadius"), makeRow({300})};
       },
       1, "nlstack:sizeOverflow", "PatchRadius and SearchRadius: a tile's scratch on the 3-D path exceeds 2^27 values "
       "(it is 290105067)"},
  };
  for (const Bad& b : kBad) {
    SCOPED_TRACE(b.what);
    // Starts the row with an empty record of host calls, so that the check at the end of the loop
    // body sees this row's calls and not those of an earlier one.
    embedded::resetHost();
    const auto result = callEntry(nlmeansEntry, b.nlhs, b.inputs());
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.identifier, b.identifier);
    EXPECT_EQ(result.message, b.message);
    // A refusal must come before the module creates its first array, so arguments have to be
    // checked in full before outputs are allocated.
    for (const embedded::HostCall& call : embedded::hostCalls()) EXPECT_NE(call.op, embedded::HostOp::Create);
  }
}

}  // namespace
}  // namespace nlstack::testing
