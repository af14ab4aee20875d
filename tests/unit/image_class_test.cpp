// The image classes of the denoisers: a single or integer image gives
// exactly the double call's bits on the same values, narrowed by the literal
// rule (nearest, ties away from zero, saturated, NaN 0; single to nearest
// even) into the input's class; noise_sigma answers in double; a sigma below
// one grey level of an integer image warns before anything is created; every
// other class is refused before anything is created.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host/image_class.h"
#include "test_support.h"

namespace nlstack::testing {
namespace {

using embedded::callEntry;
using embedded::ClassId;
using embedded::makeOfClass;
using embedded::makeRow;

class ImageClassTest : public HostTest {};

// The rule restated: the integer part, one away from zero at a half or more.
double literalRound(double v) {
  // The subtraction is exact, so 0.49999999999999994 rounds to 0, where adding 0.5 and truncating
  // would give 1. For an infinity the difference is NaN, the comparison is false and the infinity
  // itself goes back for the caller to clamp.
  const double whole = std::trunc(v);
  return std::fabs(v - whole) >= 0.5 ? whole + std::copysign(1.0, v) : whole;
}

// Gives the expected element as a double whatever the class, so integer and single results are
// compared in one type. Single leaves at the cast and keeps its NaN and -0; the rest follows the
// integer rule for the three integer classes tested here.
double literalNarrow(ClassId c, double v) {
  if (c == ClassId::Single) return static_cast<double>(static_cast<float>(v));
  const double lowest = c == ClassId::Int16 ? -32768.0 : 0.0;
  const double highest = c == ClassId::Uint8 ? 255.0 : c == ClassId::Uint16 ? 65535.0 : 32767.0;
  // Must come before the clamp: both comparisons there are false for NaN, which would then be
  // returned unchanged.
  if (std::isnan(v)) return 0.0;
  const double r = literalRound(v);
  // Truncating -0.3 gives -0.0, which sameBits tells apart from the 0.0 read back from an integer
  // array.
  if (r == 0.0) return 0.0;  // an integer class has no -0
  // Clamping follows rounding: 255.5 becomes 256 and then 255 for uint8, -32768.5 becomes -32769
  // and then -32768 for int16. Infinities end at the limits too.
  return r < lowest ? lowest : r > highest ? highest : r;
}

// Stricter than ==: 0.0 and -0.0 differ, and a NaN equals itself when its payload is the same.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(ImageClassTest, NarrowsToNearestTiesAwayFromZeroSaturatedAndNaNToZero) {
  // Ties on both sides of zero, values just inside and just past each integer limit, and the
  // largest doubles below 0.5 and 1.5, which must not round up.
  const double kValues[] = {0.5,     1.5,    2.5,     -0.5,    -1.5,  254.5, 255.5,   256.0, -1.0, 300.0,
                            65534.5, 65535.5, 1e300,   -1e300,  32766.5, 32767.5, -32767.5, -32768.5, -40000.0,
                            0.49999999999999994, 1.4999999999999998, NAN, INFINITY, -INFINITY, -0.0,
                            0.1,     1.0000001, 16777217.0};
  for (const double v : kValues) {
    SCOPED_TRACE(v);
    EXPECT_EQ(narrowToUint8(v), literalNarrow(ClassId::Uint8, v));
    EXPECT_EQ(narrowToUint16(v), literalNarrow(ClassId::Uint16, v));
    EXPECT_EQ(narrowToInt16(v), literalNarrow(ClassId::Int16, v));
    const double single = narrowToSingle(v);
    // A NaN may come back with another payload or sign, so any NaN is accepted for a NaN input.
    EXPECT_TRUE(sameBits(single, literalNarrow(ClassId::Single, v)) || (std::isnan(single) && std::isnan(v)));
  }
  // Answers written out by hand, so that a mistake shared by literalNarrow and the narrowing
  // functions would still show.
  EXPECT_EQ(narrowToUint8(2.5), 3);
  EXPECT_EQ(narrowToInt16(-2.5), -3);
  EXPECT_EQ(narrowToUint8(-0.5), 0);
  EXPECT_EQ(narrowToSingle(16777217.0), 16777216.0f);  // a tie: to the even neighbour
}

// takesSigma also decides which result is expected: modules with a sigma answer in the image's
// class, the one without answers in double.
struct Module {
  const char* name;
  embedded::EntryFunction entry;
  bool takesSigma;
  bool volume;  // nlmeans's 3-D path: 'Volume', true
};

const Module kModules[] = {{"nlmeans", nlmeansEntry, true, false},
                           {"nlmeans volume", nlmeansEntry, true, true},
                           {"bm3d", bm3dEntry, true, false},
                           {"noise_sigma", noise_sigmaEntry, false, false}};

// Appends a name and value pair, so it has to run after the image and any sigma are in the list.
void addOptions(const Module& m, std::vector<const mxArray*>* inputs) {
  if (m.volume) inputs->insert(inputs->end(), {embedded::makeString("Volume"), embedded::makeLogical(true)});
}

struct ClassCase {
  ClassId classId;
  double lowest, highest;  // the values drawn
  // At least 1 for the integer classes, because the test that uses these cases also expects no
  // warning.
  double sigma;            // in the image's own units
};

const ClassCase kClasses[] = {{ClassId::Single, -0.2, 1.2, 0.1},
                              {ClassId::Uint8, 0, 255, 25},
                              {ClassId::Uint16, 0, 65535, 6000},
                              {ClassId::Int16, -32768, 32767, 5000}};

// Values the class holds, many at its two ends so that results saturate.
std::vector<double> valuesOf(const ClassCase& k, std::size_t count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> v(count);
  for (double& x : v) {
    const double roll = unit(rng);
    // A first draw of 0.1 gives the lowest value and 0.3 the highest, about a fifth of the
    // elements each; from 0.4 up a second draw picks a point between them.
    x = roll < 0.2 ? k.lowest : roll < 0.4 ? k.highest : k.lowest + (k.highest - k.lowest) * unit(rng);
    // The value must be one the class can hold, or the typed image and its double twin would
    // differ before any filtering.
    x = k.classId == ClassId::Single ? static_cast<double>(static_cast<float>(x)) : std::round(x);
  }
  return v;
}

TEST_F(ImageClassTest, EveryClassGivesTheDoubleCallsBitsNarrowedIntoItsClass) {
  // A plain image, one with a third dimension and one with no rows. For the last the element loops
  // have nothing to compare, but class and dimensions are still checked.
  const std::vector<std::vector<std::size_t>> kShapes = {{13, 11}, {9, 10, 3}, {0, 4}};
  for (const Module& m : kModules) {
    for (const ClassCase& k : kClasses) {
      for (const auto& shape : kShapes) {
        SCOPED_TRACE(std::string(m.name) + " class " + std::to_string(int(k.classId)) + " channels " +
                     std::to_string(shape.size() == 3 ? shape[2] : 1) + " rows " + std::to_string(shape[0]));
        std::size_t count = 1;
        for (std::size_t d : shape) count *= d;
        const std::vector<double> values = valuesOf(k, count, 7 + count);
        std::vector<const mxArray*> asClass = {makeOfClass(k.classId, shape, values)};
        std::vector<const mxArray*> asDouble = {embedded::makeDoubleOfDimensions(shape, values)};
        if (m.takesSigma) {
          asClass.push_back(makeRow({k.sigma}));
          asDouble.push_back(makeRow({k.sigma}));
        }
        addOptions(m, &asClass);
        addOptions(m, &asDouble);
        // bm3d's thresholds follow the class's range.
        if (m.entry == bm3dEntry) {
          // A double image does not tell bm3d the range of the original class, so the twin call
          // states it. Int16 takes 65535, its full width 32767 - (-32768), the same as uint16.
          asDouble.push_back(embedded::makeString("DataRange"));
          asDouble.push_back(makeRow({k.classId == ClassId::Uint8 ? 255.0 : k.classId == ClassId::Single ? 1.0 : 65535.0}));
        }
        const auto ofClass = callEntry(m.entry, 1, asClass);
        const auto ofDouble = callEntry(m.entry, 1, asDouble);
        ASSERT_FALSE(ofClass.failed) << ofClass.message;
        ASSERT_FALSE(ofDouble.failed) << ofDouble.message;
        EXPECT_TRUE(embedded::hostWarnings().empty());
        const mxArray* out = ofClass.outputs[0];
        const std::vector<double> expected = embedded::arrayValues(ofDouble.outputs[0]);
        EXPECT_EQ(embedded::arrayDimensions(out), embedded::arrayDimensions(ofDouble.outputs[0]));
        if (!m.takesSigma) {  // noise_sigma: doubles in the image's units
          ASSERT_EQ(embedded::arrayClass(out), ClassId::Double);
          const std::vector<double> got = embedded::arrayValues(out);
          for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(sameBits(got[i], expected[i])) << i;
          continue;
        }
        ASSERT_EQ(embedded::arrayClass(out), k.classId);
        const std::vector<double> got = embedded::arrayValuesOfClass(out);
        // Stops the test on a mismatch, since the loop indexes expected by got's size.
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i)
          ASSERT_TRUE(sameBits(got[i], literalNarrow(k.classId, expected[i]))) << i << ": " << expected[i] << " got " << got[i];
      }
    }
  }
}

TEST_F(ImageClassTest, ASigmaBelowOneGreyLevelOfAnIntegerImageWarnsBeforeAnythingIsCreated) {
  struct Warned {
    ClassId classId;
    std::vector<double> sigma;
    bool warns;
  };
  // The limit is strict: 0.999 warns and 1 does not. Single and double images take 0.1 silently,
  // and one low channel among three is enough.
  const Warned kCases[] = {{ClassId::Uint8, {0.1}, true},          {ClassId::Uint16, {0.5}, true},
                           {ClassId::Int16, {0.999}, true},        {ClassId::Uint8, {1}, false},
                           {ClassId::Single, {0.1}, false},        {ClassId::Double, {0.1}, false},
                           {ClassId::Uint8, {20, 0.1, 20}, true}};
  for (const Module& m : kModules) {
    if (!m.takesSigma) continue;
    for (const Warned& k : kCases) {
      const bool colour = k.sigma.size() == 3;
      // Compared by name because both nlmeans rows share one entry function; this skips the volume
      // row as well.
      if (colour && std::string(m.name) != "nlmeans") continue;  // per-channel sigmas are nlmeans's
      // The index is 0 for one sigma and 1 for three, so the trace shows the low middle value
      // without reading past a single one.
      SCOPED_TRACE(std::string(m.name) + " class " + std::to_string(int(k.classId)) + " sigma " +
                   std::to_string(k.sigma[1 % k.sigma.size()]));
      // The warning count and the call order below must belong to this one call.
      embedded::resetHost();
      const std::vector<std::size_t> shape = colour ? std::vector<std::size_t>{8, 8, 3} : std::vector<std::size_t>{8, 8};
      std::vector<const mxArray*> inputs = {
          makeOfClass(k.classId, shape, std::vector<double>(64 * shape.size(), 100)), makeRow(k.sigma)};
      addOptions(m, &inputs);
      const auto result = callEntry(m.entry, 1, inputs);
      ASSERT_FALSE(result.failed) << result.message;
      const auto& warnings = embedded::hostWarnings();
      // Exactly one warning, also for three sigmas; the assertion guards the access to warnings[0]
      // below.
      ASSERT_EQ(warnings.size(), k.warns ? 1u : 0u);
      if (!k.warns) continue;
      EXPECT_EQ(warnings[0].identifier, kSigmaBelowOneUnitId);
      // warnedFirst becomes true when the warning is met with no Create before it in the log, and
      // stays false if no warning is logged.
      bool created = false, warnedFirst = false;
      for (const auto& call : embedded::hostCalls()) {
        if (call.op == embedded::HostOp::Create) created = true;
        if (call.op == embedded::HostOp::WarnMsg) warnedFirst = !created;
      }
      EXPECT_TRUE(warnedFirst);
    }
  }
  // A sigma map (one per pixel) warns when any of its values is below one grey level.
  std::vector<double> map(64, 20.0);
  // Just one of the 64 pixels changes: 0.5 there warns, 1.0 does not, as for a scalar sigma.
  for (const double least : {0.5, 1.0}) {
    map[37] = least;
    embedded::resetHost();
    const auto mapped = callEntry(nlmeansEntry, 1, {makeOfClass(ClassId::Uint8, {8, 8}, std::vector<double>(64, 100)),
                                                    embedded::makeDouble(8, 8, map)});
    ASSERT_FALSE(mapped.failed) << mapped.message;
    EXPECT_EQ(embedded::hostWarnings().size(), least < 1 ? 1u : 0u);
  }
}

TEST_F(ImageClassTest, RefusesEveryOtherClassBeforeCreatingAnything) {
  // A function rather than an array, so each image is built inside the loop, after the host is
  // reset. The casts give the lambdas the exact return type that the pointer needs.
  struct Refused {
    const char* what;
    const mxArray* (*image)();
  };
  const Refused kRefused[] = {
      {"int32", [] { return static_cast<const mxArray*>(makeOfClass(ClassId::Int32, {4, 4}, {})); }},
      {"int8", [] { return static_cast<const mxArray*>(makeOfClass(ClassId::Int8, {4, 4}, {})); }},
      {"logical", [] { return static_cast<const mxArray*>(embedded::makeLogicalOfDimensions({4, 4}, {})); }},
      {"complex single",
       [] {
         // Real single is accepted, so the complex flag alone must cause the refusal.
         embedded::ArrayShape shape;
         shape.classId = ClassId::Single;
         shape.rows = shape.columns = 4;
         shape.complex = true;
         return static_cast<const mxArray*>(embedded::makeArray(shape));
       }},
      {"complex double",
       [] {
         embedded::ArrayShape shape;
         shape.rows = shape.columns = 4;
         shape.complex = true;
         return static_cast<const mxArray*>(embedded::makeArray(shape));
       }},
  };
  for (const Module& m : kModules) {
    for (const Refused& k : kRefused) {
      SCOPED_TRACE(std::string(m.name) + " " + k.what);
      embedded::resetHost();
      std::vector<const mxArray*> inputs = {k.image()};
      if (m.takesSigma) inputs.push_back(makeRow({0.1}));
      addOptions(m, &inputs);
      const auto result = callEntry(m.entry, 1, inputs);
      ASSERT_TRUE(result.failed);
      // Identifier and text together show that the class was refused, not the sigma or the volume
      // option.
      EXPECT_EQ(result.identifier, kBadImageClassId);
      EXPECT_EQ(result.message, "image must be a real double, single, uint8, uint16 or int16 array");
      for (const auto& call : embedded::hostCalls()) EXPECT_NE(call.op, embedded::HostOp::Create);
    }
  }
}

}  // namespace
}  // namespace nlstack::testing
