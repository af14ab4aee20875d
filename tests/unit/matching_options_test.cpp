// The matching modules' options: nearest selection and the table without the
// patch matrix agree bit for bit with the literal stages (tests/oracle) on
// every vector level (AVX-512 emulated too) and on 1, 2, 3 and 8 threads;
// the table alone never creates a patch matrix where the search from the
// image applies; bad options are refused before anything is created, with
// the old count errors kept for calls that were wrong before.
#include <cmath>
#include <string>

#include "runtime/dispatch_record.h"
#include "random_images.h"
#include "simd_levels.h"
#include "test_support.h"
#include "tests/oracle/literal_matching.h"

namespace nlstack::testing {
namespace {

using embedded::callEntry;
using embedded::CallResult;
using embedded::makeDouble;
using embedded::makeLogical;
using embedded::makeRow;
using embedded::makeString;

template <typename Check>
void forEveryConfiguration(const Check& check) {
  for (const TestLevel& level : testLevels()) {
    for (int threads : {1, 2, 3, 8}) {
      ScopedLevel selected(level);
      ScopedEnv count("NLSTACK_THREADS", std::to_string(threads));
      SCOPED_TRACE(level.name() + ", " + std::to_string(threads) + " threads");
      check(threads);
    }
  }
}

struct Case {
  int M, N;
  int pr, pc, pk, ws;
  Values values;
};

// Stripes (the last two cases are large enough for their scratch) of one
// group and of several, partial groups, clamped rows and
// columns, K above the first-fit kernels' slot limit, K beyond the window,
// images shorter than two groups and windows past the image (scanned pixel by
// pixel, the repeats of a border pixel beyond K skipped), ws = 0 and
// negative, P = 1 and empty images.
const Case kCases[] = {
    {40, 24, 1, 1, 4, 3, Values::Ties},     {70, 23, 1, 1, 2, 4, Values::Special},
    {33, 28, 2, 1, 40, 2, Values::Ties},    {64, 17, 1, 2, 7, 5, Values::Smooth},
    {37, 20, 1, 1, 30, 3, Values::Special}, {29, 7, 0, 0, 3, 4, Values::Ties},
    {19, 6, 1, 1, 3, 2, Values::Wide},      {150, 12, 1, 0, 3, 2, Values::Ties},
    {5, 4, 1, 1, 3, 6, Values::Ties},       {6, 5, 1, 0, 5, 70, Values::Special},
    {1, 17, 0, 2, 2, 2, Values::Special},   {17, 1, 2, 0, 2, 3, Values::Ties},
    {15, 6, 1, 1, 2, 0, Values::Special},   {8, 9, 1, 1, 2, -1, Values::Ties},
    {0, 5, 1, 1, 2, 2, Values::Ties},       {48, 40, 1, 1, 12, 9, Values::Ties},
    {256, 64, 1, 1, 4, 2, Values::Ties},    {203, 50, 1, 1, 40, 3, Values::Special},
};

struct Literal {
  std::vector<double> table, patches, distances;
};

Literal literalOf(const Case& t, const std::vector<double>& image, const std::vector<double>* orientation,
                  bool nearest) {
  const int32_t K = 2 * t.pk + 1, P = (2 * t.pc + 1) * (2 * t.pr + 1);
  const std::size_t MN = static_cast<std::size_t>(t.M) * t.N;
  Literal e{std::vector<double>(K * MN), std::vector<double>(P * MN), std::vector<double>(K * MN)};
  if (orientation == nullptr) oracle::extractPatches(image.data(), t.M, t.N, t.pr, t.pc, P, e.patches.data());
  else oracle::sampleSteeredPatches(image.data(), t.M, t.N, orientation->data(), t.pr, t.pc, e.patches.data());
  if (nearest) {
    oracle::searchNearest(e.patches.data(), P, t.M, t.N, t.ws, K, e.table.data(), e.distances.data());
  } else {
    std::vector<double> row(K);
    oracle::searchNeighbours(e.patches.data(), P, t.M, t.N, t.ws, K, e.table.data(), row.data(), e.distances.data());
  }
  return e;
}

std::vector<double> orientationOf(std::size_t count) {
  std::vector<double> o(count);
  for (std::size_t i = 0; i < count; ++i) o[i] = i % 7 == 0 ? NAN : 0.3 + 0.11 * static_cast<double>(i % 13);
  return o;
}

std::vector<const mxArray*> inputsOf(const Case& t, const std::vector<double>& image,
                                     const std::vector<double>* orientation) {
  std::vector<const mxArray*> in{makeDouble(t.M, t.N, image),
                                 makeRow({double(t.pr), double(t.pc), double(t.pk)})};
  if (orientation != nullptr) in.push_back(makeDouble(t.M, t.N, *orientation));
  in.push_back(makeRow({double(t.ws)}));
  return in;
}

bool createdMatrixOf(std::size_t rows, std::size_t columns) {
  for (const auto& call : embedded::hostCalls())
    if (call.op == embedded::HostOp::Create && call.rows == int64_t(rows) && call.columns == int64_t(columns))
      return true;
  return false;
}

class MatchingOptionsTest : public HostTest {};

// Both modules, nearest selection: three outputs on odd thread counts, the
// table alone on even ones (the patches then scratch).
TEST_F(MatchingOptionsTest, NearestSelectionMatchesLiteralStage) {
  uint64_t seed = 300;
  for (const bool steered : {false, true}) {
    for (const Case& t : kCases) {
      SCOPED_TRACE(::testing::Message() << (steered ? "tiltseek " : "peerseek ") << t.M << " x " << t.N << ", fs "
                                        << t.pr << " " << t.pc << " " << t.pk << ", ws " << t.ws);
      const auto image = randomValues(static_cast<std::size_t>(t.M) * t.N, t.values, seed++);
      const auto orientation = orientationOf(static_cast<std::size_t>(t.M) * t.N);
      const std::vector<double>* o = steered ? &orientation : nullptr;
      const Literal expected = literalOf(t, image, o, true);
      forEveryConfiguration([&](int threads) {
        embedded::resetHost();
        auto inputs = inputsOf(t, image, o);
        inputs.push_back(makeString(threads == 1 ? "Selection" : "selection"));
        inputs.push_back(makeString(threads == 1 ? "nearest" : "NEAREST"));
        const int outputs = threads % 2 == 1 ? 3 : 1;
        clearDispatchRecord();
        const CallResult result = callEntry(steered ? tiltseekEntry : peerseekEntry, outputs, inputs);
        ASSERT_FALSE(result.failed) << result.message;
        SimdLevel ran;
        if (t.M > 200) EXPECT_TRUE(lastDispatch(DispatchSite::GeneralSearch, &ran)) << "the stripes did not run";
        EXPECT_SAME_BITS(expected.table, embedded::arrayValues(result.outputs[0]));
        if (outputs == 3) {
          EXPECT_SAME_BITS(expected.patches, embedded::arrayValues(result.outputs[1]));
          EXPECT_SAME_BITS(expected.distances, embedded::arrayValues(result.outputs[2]));
        }
      });
    }
  }
}

// A flat image and one-pixel patches: every candidate ties at 0, so the
// pixel itself comes first and the rest follow in scan order, clamped
// repeats included.
TEST_F(MatchingOptionsTest, NearestSelectionPutsThePixelFirstAmongTies) {
  const CallResult result =
      callEntry(peerseekEntry, 1,
                {makeDouble(3, 3, std::vector<double>(9, 2.0)), makeRow({0, 0, 3}), makeRow({1}),
                 makeString("Selection"), makeString("nearest")});
  ASSERT_FALSE(result.failed) << result.message;
  const auto table = embedded::arrayValues(result.outputs[0]);
  // Pixel 0 (row 0, column 0): window rows clamp to 0 0 1, columns to 0 0 1.
  EXPECT_EQ(std::vector<double>(table.begin(), table.begin() + 7), (std::vector<double>{0, 0, 0, 3, 0, 3, 1}));
  // Pixel 4 (the centre): itself, then scan order.
  EXPECT_EQ(std::vector<double>(table.begin() + 28, table.begin() + 35), (std::vector<double>{4, 0, 3, 6, 1, 7, 2}));
}

// peerseek's first fit without the patch matrix (one output, or 'Patches'
// false with the distances): the literal table and distances, and no P x MN
// matrix created where the search from the image applies (images at least a
// tile high, windows not far past the image).
TEST_F(MatchingOptionsTest, TableAloneMatchesLiteralStageWithoutPatchMatrix) {
  const Case cases[] = {{150, 40, 1, 1, 3, 3, Values::Ties},  {260, 30, 2, 1, 40, 5, Values::Special},
                        {140, 17, 1, 2, 2, 0, Values::Smooth}, {5, 4, 1, 1, 3, 6, Values::Ties},
                        {6, 5, 1, 0, 2, 70, Values::Ties},     {8, 9, 1, 1, 2, -1, Values::Ties}};
  uint64_t seed = 400;
  for (const Case& t : cases) {
    SCOPED_TRACE(::testing::Message() << t.M << " x " << t.N << ", fs " << t.pr << " " << t.pc << " " << t.pk
                                      << ", ws " << t.ws);
    const auto image = randomValues(static_cast<std::size_t>(t.M) * t.N, t.values, seed++);
    const Literal expected = literalOf(t, image, nullptr, false);
    const std::size_t P = (2 * t.pc + 1) * (2 * t.pr + 1), MN = static_cast<std::size_t>(t.M) * t.N;
    forEveryConfiguration([&](int threads) {
      embedded::resetHost();
      auto inputs = inputsOf(t, image, nullptr);
      const bool viaOption = threads % 2 == 1;
      if (viaOption) {
        inputs.push_back(makeString("Patches"));
        inputs.push_back(threads == 1 ? makeLogical(false) : makeRow({0}));
      }
      const CallResult result = callEntry(peerseekEntry, viaOption ? 3 : 1, inputs);
      ASSERT_FALSE(result.failed) << result.message;
      EXPECT_SAME_BITS(expected.table, embedded::arrayValues(result.outputs[0]));
      if (viaOption) {
        EXPECT_EQ(embedded::arrayRows(result.outputs[1]), 0u);
        EXPECT_SAME_BITS(expected.distances, embedded::arrayValues(result.outputs[2]));
      }
      if (t.M >= 140) EXPECT_FALSE(createdMatrixOf(P, MN)) << "a patch matrix was built";
    });
  }
}

TEST_F(MatchingOptionsTest, BadOptionsAreRefusedBeforeAnythingIsCreated) {
  // Each option is a char row, a double row, or a logical (L0, L1).
  struct Bad {
    std::vector<std::string> options;
    const char* identifier;
    const char* message;
  };
  const char* unknown = "nlstack:unknownOption";
  const char* badValue = "nlstack:badOptionValue";
  const Bad cases[] = {
      {{"Selektion", "nearest"}, unknown, "unknown option 'Selektion'; the options are 'Selection' and 'Patches'"},
      {{"Selection", "nearest", "=1", "x"}, unknown,
       "option names must be character vectors ('Selection' or 'Patches'); argument 6 is not"},
      {{"Selection"}, badValue, "option 'Selection' has no value"},
      {{"selection", "closest"}, badValue, "option 'Selection' must be 'firstfit' or 'nearest'"},
      {{"Selection", "=1"}, badValue, "option 'Selection' must be 'firstfit' or 'nearest'"},
      {{"Selection", "nearestneighbourswithinthewindowplease"}, badValue,
       "option 'Selection' must be 'firstfit' or 'nearest'"},
      {{"Patches", "=2"}, badValue, "option 'Patches' must be true or false"},
      {{"PATCHES", "no"}, badValue, "option 'Patches' must be true or false"},
      {{"Patches", "=0 0"}, badValue, "option 'Patches' must be true or false"},
  };
  auto arrayOf = [](const std::string& option) -> const mxArray* {
    if (option == "=1") return makeRow({1});
    if (option == "=2") return makeRow({2});
    if (option == "=0 0") return makeRow({0, 0});
    return makeString(option);
  };
  for (const bool steered : {false, true}) {
    for (const Bad& bad : cases) {
      SCOPED_TRACE(bad.message);
      embedded::resetHost();
      std::vector<const mxArray*> inputs{makeDouble(4, 4), makeRow({1, 1, 1})};
      if (steered) inputs.push_back(makeDouble(4, 4));
      inputs.push_back(makeRow({1}));
      for (const std::string& option : bad.options) inputs.push_back(arrayOf(option));
      const CallResult result = callEntry(steered ? tiltseekEntry : peerseekEntry, 2, inputs);
      ASSERT_TRUE(result.failed);
      EXPECT_EQ(result.identifier, bad.identifier);
      std::string expected = bad.message;
      // The argument position of a non-name counts the module's inputs.
      if (steered && expected.find("argument 6") != std::string::npos) expected.replace(expected.find('6'), 1, "7");
      EXPECT_EQ(result.message, expected);
      EXPECT_FALSE(createdMatrixOf(3, 16)) << "created before the options were read";
    }
  }
  // A numeric argument where an option name would open keeps the count error.
  embedded::resetHost();
  const CallResult extra = callEntry(peerseekEntry, 2, {makeDouble(4, 4), makeRow({1, 1, 1}), makeRow({1}),
                                                        makeRow({1}), makeString("nearest")});
  EXPECT_EQ(extra.message,
            "The number of input arguments should be 3: image, filter size, nonlocal search window half size");
}

// A later pair overrides an earlier one; 'firstfit' and 'Patches' true
// are the default call, bit for bit.
TEST_F(MatchingOptionsTest, DefaultOptionsGiveTheDefaultCall) {
  const auto image = randomValues(30 * 20, Values::Ties, 9);
  const CallResult plain = callEntry(peerseekEntry, 3, {makeDouble(30, 20, image), makeRow({1, 1, 3}), makeRow({3})});
  const CallResult spelled =
      callEntry(peerseekEntry, 3,
                {makeDouble(30, 20, image), makeRow({1, 1, 3}), makeRow({3}), makeString("Selection"),
                 makeString("nearest"), makeString("SELECTION"), makeString("FirstFit"), makeString("patches"),
                 makeLogical(true)});
  ASSERT_FALSE(plain.failed || spelled.failed) << spelled.message;
  for (int i = 0; i < 3; ++i)
    EXPECT_SAME_BITS(embedded::arrayValues(plain.outputs[i]), embedded::arrayValues(spelled.outputs[i]));
}

}  // namespace
}  // namespace nlstack::testing
