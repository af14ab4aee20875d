// The options layer on its own, through a stand-in entry with three options
// (a choice, a flag and a per-axis number list): values reach the module in
// call order with later pairs winning, and every kind of mistake is refused
// with its one identifier and message before the entry goes on.
#include <string>
#include <vector>

#include "host/name_value_options.h"
#include "test_support.h"

namespace nlstack::testing {
namespace {

using embedded::callEntry;
using embedded::makeDouble;
using embedded::makeLogical;
using embedded::makeRow;
using embedded::makeString;

// What the last run of optionEntry read. The defaults are values no accepted input in these tests
// produces: -1 is no index into kModes and no radius used here, so an option that never arrived
// can be told from one set to 0.
struct Read {
  int mode = -1;
  bool flag = false;
  double radii[3] = {-1, -1, -1};
  int radiusCount = 0;
  bool finished = false;
};
// Global because the entry's signature has no room for a result. Each call overwrites it, so a
// test must look at it before calling the entry again.
Read gRead;

// Options start after one positional input.
void optionEntry(int, mxArray*[], int nrhs, const mxArray* prhs[]) {
  // The position of a name here is the index the lambda below receives, so the two must change
  // together. The expected messages list the names in this order too.
  static const char* const kNames[] = {"Mode", "Flag", "Radius"};
  // A choice is stored as its position in this list: 'fast' gives 0, 'both' gives 2. Static
  // storage lets the lambda use the list without capturing it.
  static const char* const kModes[] = {"fast", "exact", "both"};
  // Clears what an earlier call left, so that a refused call cannot show the finished flag of a
  // successful one.
  gRead = Read{};
  const bool read = readOptions(prhs, 1, nrhs, OptionTable{kNames, 3}, [](int index, const mxArray* value,
                                                                          const char* name) {
    if (index == 0) return readChoiceOption(value, name, kModes, 3, &gRead.mode);
    if (index == 1) return readFlagOption(value, name, &gRead.flag);
    // The 3 is the most values accepted and also the size of gRead.radii; raising one without the
    // other would let a write run past the array.
    return readNumbersOption(value, name, 3, gRead.radii, &gRead.radiusCount);
  });
  // Stays false after a mistake whether readOptions returns false or never returns here.
  gRead.finished = read;
}

// Puts a 1 x 1 double in front as the positional input, which makes the first option name argument
// 2 in the messages.
std::vector<const mxArray*> inputsWith(std::vector<const mxArray*> options) {
  options.insert(options.begin(), makeDouble(1, 1));
  return options;
}

TEST(NameValueOptions, ValuesArriveInCallOrderAndLaterPairsWin) {
  embedded::resetHost();
  const auto result = callEntry(optionEntry, 0,
                                inputsWith({makeString("mode"), makeString("FAST"), makeString("RADIUS"),
                                            makeRow({2, 3, 0}), makeString("Flag"), makeLogical(true),
                                            makeString("Mode"), makeString("Both")}));
  ASSERT_FALSE(result.failed) << result.message;
  EXPECT_TRUE(gRead.finished);
  // Mode is given twice: 'FAST' alone would leave 0, the later 'Both' makes it 2.
  EXPECT_EQ(gRead.mode, 2);
  EXPECT_TRUE(gRead.flag);
  ASSERT_EQ(gRead.radiusCount, 3);
  EXPECT_EQ(gRead.radii[0], 2);
  EXPECT_EQ(gRead.radii[1], 3);
  EXPECT_EQ(gRead.radii[2], 0);
}

TEST(NameValueOptions, EveryKindOfMistakeHasOneIdentifierAndMessage) {
  struct Bad {
    const char* what;
    // A function rather than ready arrays, so that each case's inputs are created after the loop
    // has reset the host.
    std::vector<const mxArray*> (*options)();
    const char* identifier;
    const char* message;
  };
  const char* unknown = "nlstack:unknownOption";
  const char* badValue = "nlstack:badOptionValue";
  // The strings with a NUL are built with an explicit length (6 and 5), since a plain literal
  // would end at the NUL and pass as a valid 'Mode' or 'fast'.
  const Bad cases[] = {
      {"a number for a name", [] { return std::vector<const mxArray*>{makeRow({1}), makeRow({1})}; }, unknown,
       "option names must be character vectors ('Mode', 'Flag' or 'Radius'); argument 2 is not"},
      {"an unknown name", [] { return std::vector<const mxArray*>{makeString("Modes"), makeString("fast")}; },
       unknown, "unknown option 'Modes'; the options are 'Mode', 'Flag' and 'Radius'"},
      {"a name with a NUL inside",
       [] { return std::vector<const mxArray*>{makeString(std::string("Mode\0x", 6)), makeString("fast")}; }, unknown,
       "unknown option 'Mode'; the options are 'Mode', 'Flag' and 'Radius'"},
      {"a name past a good pair",
       [] { return std::vector<const mxArray*>{makeString("Flag"), makeRow({0}), makeString("x"), makeRow({1})}; },
       unknown, "unknown option 'x'; the options are 'Mode', 'Flag' and 'Radius'"},
      {"no value", [] { return std::vector<const mxArray*>{makeString("radius")}; }, badValue,
       "option 'Radius' has no value"},
      {"an unknown choice", [] { return std::vector<const mxArray*>{makeString("Mode"), makeString("slow")}; },
       badValue, "option 'Mode' must be 'fast', 'exact' or 'both'"},
      {"a choice with a NUL inside",
       [] { return std::vector<const mxArray*>{makeString("Mode"), makeString(std::string("fast\0", 5))}; },
       badValue, "option 'Mode' must be 'fast', 'exact' or 'both'"},
      {"a number for a choice", [] { return std::vector<const mxArray*>{makeString("Mode"), makeRow({1})}; },
       badValue, "option 'Mode' must be 'fast', 'exact' or 'both'"},
      {"a flag of 2", [] { return std::vector<const mxArray*>{makeString("Flag"), makeRow({2})}; }, badValue,
       "option 'Flag' must be true or false"},
      {"a flag of two values", [] { return std::vector<const mxArray*>{makeString("Flag"), makeRow({1, 1})}; },
       badValue, "option 'Flag' must be true or false"},
      {"four radii", [] { return std::vector<const mxArray*>{makeString("Radius"), makeRow({1, 2, 3, 4})}; },
       badValue, "option 'Radius' takes 1 to 3 values (it has 4)"},
      {"no radius", [] { return std::vector<const mxArray*>{makeString("Radius"), makeDouble(0, 0)}; }, badValue,
       "option 'Radius' takes 1 to 3 values (it has 0)"},
      {"text for radii", [] { return std::vector<const mxArray*>{makeString("Radius"), makeString("2")}; },
       "nlstack:notRealDouble", "Radius must be a real double array"},
  };
  for (const Bad& bad : cases) {
    SCOPED_TRACE(bad.what);
    embedded::resetHost();
    const auto result = callEntry(optionEntry, 0, inputsWith(bad.options()));
    ASSERT_TRUE(result.failed);
    EXPECT_EQ(result.identifier, bad.identifier);
    EXPECT_EQ(result.message, bad.message);
    EXPECT_FALSE(gRead.finished);
  }
}

}  // namespace
}  // namespace nlstack::testing
