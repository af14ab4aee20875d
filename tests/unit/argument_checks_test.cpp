// Bad arguments of all five modules: each is refused with its identifier and
// message before anything is created, and the arguments the modules define
// (negative radii, fractional parameters, B = 0, empty images, any stack
// value, oversized arrays) still compute what they always did.
#include <cmath>
#include <limits>

#include "host/argument_checks.h"
#include "stackconv/stack_geometry.h"
#include "test_support.h"
#include "tests/oracle/literal_filtergrad.h"
#include "tests/oracle/literal_stackconv.h"

namespace nlstack::testing {
namespace {

using embedded::ArrayShape;
using embedded::callEntry;
using embedded::CallResult;
using embedded::ClassId;
using embedded::EntryFunction;
using embedded::HostOp;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kOrientation = 1.5707963;

// One argument as a test describes it; turned into a host array per call.
struct Arg {
  ArrayShape shape;
  std::vector<double> values;
  std::vector<std::size_t> dimensions = {};  // set for an N-D array
};

// The shape and the values are independent here: nothing checks that rows * columns equals the
// number of values. Without values only the shape is described, which is how the empty arguments,
// dbl(0, 0) or dbl(1, 0), are made.
Arg dbl(std::size_t rows, std::size_t columns, std::vector<double> values = {}) {
  ArrayShape shape;
  shape.rows = rows;
  shape.columns = columns;
  return Arg{shape, std::move(values)};
}
// The vector is copied into dbl, not moved. Function arguments are evaluated in no fixed order, so
// a move here could empty the vector before its size is read.
Arg row(std::vector<double> values) { return dbl(1, values.size(), values); }
// An array of more than two dimensions.
Arg nd(std::vector<std::size_t> dimensions, std::vector<double> values = {}) {
  // The shape folds all dimensions after the first into the column count, as the host's own column
  // query does: {3, 3, 2} becomes 3 rows and 6 columns with a dimension count of 3. The full list
  // is kept in the Arg too, because run needs it to build the array.
  ArrayShape shape;
  shape.rows = dimensions[0];
  shape.columns = 1;
  for (std::size_t i = 1; i < dimensions.size(); ++i) shape.columns *= dimensions[i];
  shape.dimensionCount = dimensions.size();
  return Arg{shape, std::move(values), dimensions};
}
Arg filled(std::size_t rows, std::size_t columns, double value) {
  return dbl(rows, columns, std::vector<double>(rows * columns, value));
}
// Counts 1, 2, 3 and so on in linear order, so no two elements are equal and a sample or weight
// taken from the wrong place shows up in the result.
Arg ramp(std::size_t rows, std::size_t columns) {
  std::vector<double> v(rows * columns);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i + 1);
  return dbl(rows, columns, v);
}
// Each column lists the pixels 0 to pixels - 1, so at every rank a pixel names itself. The indices
// are 0-based: identityStack(9, 3) holds 0 .. 8 three times, which are valid for a 3 x 3 image.
// With ranks = 0 the array keeps its row count but has no elements.
Arg identityStack(std::size_t pixels, std::size_t ranks) {
  std::vector<double> v(pixels * ranks);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i % pixels);
  return dbl(pixels, ranks, v);
}

// The enumerators index the table in info, so a new module or a new order has to be made in both
// places.
enum class Module { Peerseek, Tiltseek, Stackgather, Stackscatter, Stackfiltergrad };

// What a test needs to call a module and to predict its errors. The length of inputNames doubles
// as the number of inputs the module takes, and each name is the start of the messages about that
// input, so the wording has to match the module's exactly.
struct ModuleInfo {
  const char* name;
  EntryFunction entry;
  // Outputs requested in an ordinary call. The matching modules are asked for two, the neighbour
  // table and the patch matrix, although they accept one to three.
  int nlhs;
  std::vector<const char*> inputNames;
  const char* inputCountMessage;
  const char* outputCountMessage;
};

// The table is static, so the returned reference and the strings it points to stay valid for the
// whole run, and tests may keep them across calls.
const ModuleInfo& info(Module m) {
  static const ModuleInfo table[] = {
      {"peerseek", peerseekEntry, 2, {"image", "filter size", "nonlocal search window half size"},
       "The number of input arguments should be 3: image, filter size, nonlocal search window half size",
       "The output arguments should be 1, 2 or 3: nonlocal neighbour table, patch matrix, neighbour distances"},
      {"tiltseek",
       tiltseekEntry,
       2,
       {"image", "filter size", "image of local orientation", "nonlocal search window half size"},
       "The input arguments should be 4: image, filter size, image of local orientation, nonlocal search window "
       "half size",
       "The output arguments should be 1, 2 or 3: nonlocal neighbour table, patch matrix, neighbour distances"},
      {"stackgather",
       stackgatherEntry,
       1,
       {"image", "filter in vectors (the filter bank)", "batch_size (B)", "filter size",
        "image local neighborhood (the stack)"},
       "Number of the input arguments should be 5: image,  filter in vectors, batch_size, filter size, image local "
       "neighborhood",
       "The output arguments should be 1: matrix of convolution results"},
      {"stackscatter",
       stackscatterEntry,
       1,
       {"images in vectors", "filters in vectors (the filter bank)", "batch size (B)", "filter size", "image size",
        "image local neighborhood (the stack)"},
       "The input arguments should be 6: images in vectors,  filters in vectors, batch size, image size, filter "
       "size, image local neighborhood",
       "The output arguments should be 1: matrix of convolution results"},
      {"stackfiltergrad",
       stackfiltergradEntry,
       1,
       {"image", "images in vectors", "batch size (B)", "filter size", "image local neighborhood (the stack)"},
       "The input arguments should be 5: image, images in vectors, batch size, filter size, image local neighborhood",
       "The output arguments should be 1: matrix of filter gradients"},
  };
  return table[static_cast<int>(m)];
}

// A small valid call of each module; cases replace one argument.
std::vector<Arg> validArgs(Module m) {
  // The sizes fit exactly, so that taking away one element is enough for a refusal. The
  // convolution modules get 3 x 3 = 9 pixels, B = 2 and a 3 x 3 x 1 kernel: 18 weights, 18 image
  // values where images are passed, and a stack of 9. The matching modules get 12 pixels, and
  // Tiltseek 12 angles.
  switch (m) {
    case Module::Peerseek: return {ramp(3, 4), row({1, 1, 1}), row({1})};
    case Module::Tiltseek: return {ramp(3, 4), row({1, 1, 1}), filled(3, 4, kOrientation), row({1})};
    case Module::Stackgather: return {ramp(3, 3), ramp(9, 2), row({2}), row({3, 3, 1}), identityStack(9, 1)};
    case Module::Stackscatter:
      return {ramp(9, 2), ramp(9, 2), row({2}), row({3, 3, 1}), row({3, 3}), identityStack(9, 1)};
    case Module::Stackfiltergrad: return {ramp(3, 3), ramp(9, 2), row({2}), row({3, 3, 1}), identityStack(9, 1)};
  }
  return {};
}

// Builds new host arrays for each call, so the same Arg can be used in many cases. A filled
// dimension list selects the N-D constructor; otherwise the shape alone decides, including the
// class and the complex and sparse flags.
CallResult run(Module m, const std::vector<Arg>& args) {
  std::vector<const mxArray*> inputs;
  for (const Arg& a : args)
    inputs.push_back(a.dimensions.empty() ? embedded::makeArray(a.shape, a.values)
                                          : embedded::makeDoubleOfDimensions(a.dimensions, a.values));
  return callEntry(info(m).entry, info(m).nlhs, inputs);
}

// Searches the host's call log for a creation. The log covers everything since the last resetHost,
// so a caller that wants the answer for one call has to reset first.
bool createdAnything() {
  for (const embedded::HostCall& c : embedded::hostCalls())
    if (c.op == HostOp::Create) return true;
  return false;
}

// The strings are held as plain pointers. A message put together at run time must therefore
// outlive the case that refers to it.
struct BadCase {
  const char* label;
  Module module;
  int position;  // the argument replaced in the valid call
  Arg replacement;
  const char* identifier;
  const char* message;
};

// Starts from a call that is valid and replaces a single argument, so the refusal can be traced to
// that argument alone. Identifier and message are compared in full, which also fixes which check
// speaks first when an argument breaks more than one rule.
void expectRefused(const BadCase& c) {
  SCOPED_TRACE(std::string(info(c.module).name) + ": " + c.label);
  // Clears the log of the previous case; without it a creation recorded earlier would count
  // against this one.
  embedded::resetHost();
  std::vector<Arg> args = validArgs(c.module);
  args[c.position] = c.replacement;
  const CallResult result = run(c.module, args);
  EXPECT_TRUE(result.failed);
  EXPECT_EQ(result.identifier, c.identifier);
  EXPECT_EQ(result.message, c.message);
  EXPECT_FALSE(createdAnything());
  // A refused call must leave its output slots untouched, not only report the error.
  for (mxArray* out : result.outputs) EXPECT_EQ(out, nullptr);
}

constexpr Module kAllModules[] = {Module::Peerseek, Module::Tiltseek, Module::Stackgather, Module::Stackscatter,
                                  Module::Stackfiltergrad};

class ArgumentChecksTest : public HostTest {};
// What the modules define for valid input stays as it was.
class DefinedArgumentsTest : public HostTest {};

// Runs every kind at every position: 3 + 4 + 5 + 6 + 5 = 23 inputs times 9 kinds makes 207 refused
// calls.
TEST_F(ArgumentChecksTest, EveryInputMustBeARealFullDoubleArray) {
  struct Kind {
    const char* label;
    ArrayShape shape;
  };
  // The shape is 3 x 4 whatever the position, which often does not fit: as a stack for 9 pixels it
  // has 3 rows instead of 9. The expected message still names the class, so the type check has to
  // come before the checks of lengths and row counts.
  auto shape = [](ClassId id, bool complex = false, bool sparse = false) {
    ArrayShape s;
    s.classId = id;
    s.rows = 3;
    s.columns = 4;
    s.complex = complex;
    s.sparse = sparse;
    return s;
  };
  const Kind kinds[] = {
      {"single", shape(ClassId::Single)},   {"int32", shape(ClassId::Int32)},
      {"int8", shape(ClassId::Int8)},       {"logical", shape(ClassId::Logical)},
      {"char", shape(ClassId::Char)},       {"cell", shape(ClassId::Cell)},
      {"struct", shape(ClassId::Struct)},   {"complex", shape(ClassId::Double, true)},
      {"sparse", shape(ClassId::Double, false, true)},
  };
  for (Module m : kAllModules) {
    for (std::size_t position = 0; position < info(m).inputNames.size(); ++position) {
      for (const Kind& kind : kinds) {
        // Kept in a named string because BadCase stores only the pointer; it lives until
        // expectRefused has returned.
        const std::string message = std::string(info(m).inputNames[position]) + " must be a real double array";
        expectRefused(BadCase{kind.label, m, static_cast<int>(position), Arg{kind.shape, {}}, kNotRealDoubleId,
                              message.c_str()});
      }
    }
  }
}

TEST_F(ArgumentChecksTest, CountChecksComeFirstAndKeepTheirPlainErrors) {
  // Cell arrays would be refused by the type check as well. Getting the count message for them
  // shows that the counts are looked at before any argument is.
  ArrayShape cell;
  cell.classId = ClassId::Cell;
  for (Module m : kAllModules) {
    SCOPED_TRACE(info(m).name);
    // One array too few, all of them the same cell array: the fill constructor evaluates makeArray
    // once and repeats the pointer.
    std::vector<const mxArray*> fewer(info(m).inputNames.size() - 1, embedded::makeArray(cell));
    CallResult result = callEntry(info(m).entry, info(m).nlhs, fewer);
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.identifier, "");
    EXPECT_EQ(result.message, info(m).inputCountMessage);
    // Now the number of inputs is right, so the output count is the first thing left to object to.
    std::vector<const mxArray*> all(info(m).inputNames.size(), embedded::makeArray(cell));
    // One past every accepted count (the matching modules take 1, 2 or 3).
    result = callEntry(info(m).entry, 4, all);
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.identifier, "");
    EXPECT_EQ(result.message, info(m).outputCountMessage);
    EXPECT_FALSE(createdAnything());
  }
}

// Shared by the matching and the convolution tests: one wording covers all three elements,
// whichever of them is out of range.
const char kFilterNotInt32[] = "filter size must be finite and within the 32-bit signed integer range";

TEST_F(ArgumentChecksTest, MatchingModulesRefuseBadLengthsParametersAndSizes) {
  const char* tooShortFilter = "filter size must have at least 3 elements";
  const char* noRadius = "nonlocal search window half size must have at least 1 element";
  const char* radiusNotInt32 = "nonlocal search window half size must be finite and within the 32-bit signed integer range";
  const char* negativeSlots = "filter size: the slot half-count (third element) must not be negative";
  const char* oneNegativeRadius = "filter size: the patch radii (first two elements) must both be negative or both not negative";
  // Filter size is {pr, pc, pk} here, and each overflow is a case of its own. pk = 1073741824
  // gives K = 2147483649, two past the largest 32-bit value; pc = -1073741825 gives -2147483649,
  // one below the smallest. Radii of 40000 have extents of 80001 that fit, but their product
  // 6400320001 does not, and two radii of -40000 reach 6399840001 in the same way because the
  // signs cancel. The slot half-count -0.5 - 1 is -1.5, which truncates to -1 and so is negative.
  const BadCase cases[] = {
      {"two filter-size elements", Module::Peerseek, 1, row({1, 1}), kTooFewElementsId, tooShortFilter},
      {"empty filter size", Module::Peerseek, 1, dbl(0, 0), kTooFewElementsId, tooShortFilter},
      {"empty search radius", Module::Peerseek, 2, dbl(0, 0), kTooFewElementsId, noRadius},
      {"NaN row radius", Module::Peerseek, 1, row({kNaN, 1, 1}), kNotInt32Id, kFilterNotInt32},
      {"infinite column radius", Module::Peerseek, 1, row({1, kInf, 1}), kNotInt32Id, kFilterNotInt32},
      {"-Inf slot half-count", Module::Peerseek, 1, row({1, 1, -kInf}), kNotInt32Id, kFilterNotInt32},
      {"radius 2^31", Module::Peerseek, 1, row({2147483648.0, 1, 1}), kNotInt32Id, kFilterNotInt32},
      {"radius -2^31-1", Module::Peerseek, 1, row({1, -2147483649.0, 1}), kNotInt32Id, kFilterNotInt32},
      {"NaN search radius", Module::Peerseek, 2, row({kNaN}), kNotInt32Id, radiusNotInt32},
      {"huge search radius", Module::Peerseek, 2, row({1e300}), kNotInt32Id, radiusNotInt32},
      {"negative slot half-count", Module::Peerseek, 1, row({1, 1, -1}), kNegativeSizeId, negativeSlots},
      {"negative row radius only", Module::Peerseek, 1, row({-1, 1, 1}), kNegativeSizeId, oneNegativeRadius},
      {"negative column radius only", Module::Peerseek, 1, row({0, -1, 0}), kNegativeSizeId, oneNegativeRadius},
      {"K overflows", Module::Peerseek, 1, row({1, 1, 1073741824}), kSizeOverflowId,
       "filter size: K = 2*pk+1 exceeds the 32-bit signed integer range"},
      {"row extent overflows", Module::Peerseek, 1, row({2147483647, 0, 0}), kSizeOverflowId,
       "filter size: 2*pr+1 exceeds the 32-bit signed integer range"},
      {"negative column extent overflows", Module::Peerseek, 1, row({-1, -1073741825, 0}), kSizeOverflowId,
       "filter size: 2*pc+1 exceeds the 32-bit signed integer range"},
      {"P overflows", Module::Peerseek, 1, row({40000, 40000, 0}), kSizeOverflowId,
       "filter size: P = (2*pc+1)*(2*pr+1) exceeds the 32-bit signed integer range"},
      {"P of two negative radii overflows", Module::Peerseek, 1, row({-40000, -40000, 0}), kSizeOverflowId,
       "filter size: P = (2*pc+1)*(2*pr+1) exceeds the 32-bit signed integer range"},
      {"two filter-size elements", Module::Tiltseek, 1, row({1, 1}), kTooFewElementsId, tooShortFilter},
      {"empty search radius", Module::Tiltseek, 3, dbl(1, 0), kTooFewElementsId, noRadius},
      {"NaN slot half-count", Module::Tiltseek, 1, row({1, 1, kNaN}), kNotInt32Id, kFilterNotInt32},
      {"infinite search radius", Module::Tiltseek, 3, row({-kInf}), kNotInt32Id, radiusNotInt32},
      {"negative slot half-count", Module::Tiltseek, 1, row({0, 0, -0.5 - 1}), kNegativeSizeId, negativeSlots},
      {"negative column radius only", Module::Tiltseek, 1, row({2, -3, 1}), kNegativeSizeId, oneNegativeRadius},
      {"P overflows", Module::Tiltseek, 1, row({65535, 65535, 0}), kSizeOverflowId,
       "filter size: P = (2*pc+1)*(2*pr+1) exceeds the 32-bit signed integer range"},
      {"orientation one short", Module::Tiltseek, 2, filled(11, 1, kOrientation), kTooFewElementsId,
       "image of local orientation must have at least 12 elements (M*N)"},
      {"empty orientation", Module::Tiltseek, 2, dbl(0, 0), kTooFewElementsId,
       "image of local orientation must have at least 12 elements (M*N)"},
  };
  // The label in the trace is not unique across modules, which is why expectRefused puts the
  // module's name in front of it.
  for (const BadCase& c : cases) expectRefused(c);
}

TEST_F(ArgumentChecksTest, ConvolutionModulesRefuseBadLengthsParametersAndSizes) {
  // Three planes over 9 pixels need 27 values; the cases that expect this message pass a stack of
  // two planes, which has 18.
  const char* stackShort = "image local neighborhood (the stack) must have at least 27 elements (L*M*N)";
  // Extents come from halves rounded to single precision, so a size that fits can have an extent
  // that does not: 2147483647 halves to 1073741823.5, rounds to 2^30 and gives 2147483649 planes.
  // M*N is tried at 65536 * 32768 = 2^31, one past the limit. {2001, 2001, 1001} has extents that
  // fit while Kl = 4008005001 does not. The lengths are tried one element short: 17 where B*Kl or
  // M*N*B is 18, and 8 where the stack needs 9. Filter sizes of -1 are missing here because they
  // are defined input.
  const BadCase cases[] = {
      {"empty batch size", Module::Stackgather, 2, dbl(0, 1), kTooFewElementsId,
       "batch_size (B) must have at least 1 element"},
      {"two filter-size elements", Module::Stackgather, 3, row({3, 3}), kTooFewElementsId,
       "filter size must have at least 3 elements"},
      {"NaN batch size", Module::Stackgather, 2, row({kNaN}), kNotInt32Id,
       "batch_size (B) must be finite and within the 32-bit signed integer range"},
      {"batch size 2^31", Module::Stackgather, 2, row({2147483648.0}), kNotInt32Id,
       "batch_size (B) must be finite and within the 32-bit signed integer range"},
      {"negative batch size", Module::Stackgather, 2, row({-1}), kNegativeSizeId, "batch_size (B) must not be negative"},
      {"NaN row size", Module::Stackgather, 3, row({kNaN, 3, 1}), kNotInt32Id, kFilterNotInt32},
      {"infinite plane size", Module::Stackgather, 3, row({3, 3, kInf}), kNotInt32Id, kFilterNotInt32},
      {"huge negative column size", Module::Stackgather, 3, row({3, -1e10, 1}), kNotInt32Id, kFilterNotInt32},
      // Half of 2147483600 rounds up to 2^30 in single precision: extent 2^31 + 1.
      {"row extent overflows", Module::Stackgather, 3, row({2147483600, 1, 1}), kSizeOverflowId,
       "filter size: the row extent exceeds the 32-bit signed integer range"},
      {"plane count overflows", Module::Stackgather, 3, row({1, 1, 2147483647}), kSizeOverflowId,
       "filter size: the plane count exceeds the 32-bit signed integer range"},
      {"stack one short", Module::Stackgather, 4, identityStack(8, 1), kTooFewElementsId,
       "image local neighborhood (the stack) must have at least 9 elements (L*M*N)"},
      {"filter bank one short", Module::Stackgather, 1, ramp(17, 1), kTooFewElementsId,
       "filter in vectors (the filter bank) must have at least 18 elements (B*Kl)"},
      {"empty filter bank", Module::Stackgather, 1, dbl(0, 0), kTooFewElementsId,
       "filter in vectors (the filter bank) must have at least 18 elements (B*Kl)"},
      {"empty batch size", Module::Stackscatter, 2, dbl(0, 0), kTooFewElementsId,
       "batch size (B) must have at least 1 element"},
      {"one image-size element", Module::Stackscatter, 4, row({3}), kTooFewElementsId,
       "image size must have at least 2 elements"},
      {"infinite batch size", Module::Stackscatter, 2, row({kInf}), kNotInt32Id,
       "batch size (B) must be finite and within the 32-bit signed integer range"},
      {"negative batch size", Module::Stackscatter, 2, row({-2.5}), kNegativeSizeId, "batch size (B) must not be negative"},
      {"NaN filter size", Module::Stackscatter, 3, row({3, kNaN, 1}), kNotInt32Id, kFilterNotInt32},
      {"column extent overflows", Module::Stackscatter, 3, row({1, 2147483646, 1}), kSizeOverflowId,
       "filter size: the column extent exceeds the 32-bit signed integer range"},
      {"NaN image rows", Module::Stackscatter, 4, row({kNaN, 3}), kNotInt32Id,
       "image size must be finite and within the 32-bit signed integer range"},
      {"huge image columns", Module::Stackscatter, 4, row({3, 1e20}), kNotInt32Id,
       "image size must be finite and within the 32-bit signed integer range"},
      {"negative image rows", Module::Stackscatter, 4, row({-1, 3}), kNegativeSizeId, "image size must not be negative"},
      {"negative image columns", Module::Stackscatter, 4, row({3, -3}), kNegativeSizeId,
       "image size must not be negative"},
      {"M*N overflows", Module::Stackscatter, 4, row({65536, 32768}), kSizeOverflowId,
       "image size: M*N exceeds the 32-bit signed integer range"},
      {"images one short", Module::Stackscatter, 0, ramp(17, 1), kTooFewElementsId,
       "images in vectors must have at least 18 elements (M*N*B)"},
      {"stack one short", Module::Stackscatter, 5, identityStack(8, 1), kTooFewElementsId,
       "image local neighborhood (the stack) must have at least 9 elements (L*M*N)"},
      {"filter bank one short", Module::Stackscatter, 1, ramp(17, 1), kTooFewElementsId,
       "filters in vectors (the filter bank) must have at least 18 elements (B*Kl)"},
      {"empty batch size", Module::Stackfiltergrad, 2, dbl(1, 0), kTooFewElementsId,
       "batch size (B) must have at least 1 element"},
      {"two filter-size elements", Module::Stackfiltergrad, 3, row({3, 3}), kTooFewElementsId,
       "filter size must have at least 3 elements"},
      {"NaN batch size", Module::Stackfiltergrad, 2, row({kNaN}), kNotInt32Id,
       "batch size (B) must be finite and within the 32-bit signed integer range"},
      {"negative batch size", Module::Stackfiltergrad, 2, row({-1}), kNegativeSizeId, "batch size (B) must not be negative"},
      {"infinite row size", Module::Stackfiltergrad, 3, row({kInf, 3, 1}), kNotInt32Id, kFilterNotInt32},
      {"plane count overflows", Module::Stackfiltergrad, 3, row({1, 1, 2147483647}), kSizeOverflowId,
       "filter size: the plane count exceeds the 32-bit signed integer range"},
      // G has one row per weight, a 32-bit count for the host.
      {"Kl overflows 32 bits", Module::Stackfiltergrad, 3, row({2001, 2001, 1001}), kSizeOverflowId,
       "filter size: Kl = Er*Ec*L exceeds the 32-bit signed integer range"},
      {"Kl overflows 64 bits", Module::Stackfiltergrad, 3, row({2147483000, 2147483000, 5}), kSizeOverflowId,
       "filter size: Kl = Er*Ec*L exceeds the 32-bit signed integer range"},
      {"stack one short", Module::Stackfiltergrad, 4, identityStack(8, 1), kTooFewElementsId,
       "image local neighborhood (the stack) must have at least 9 elements (L*M*N)"},
      {"images one short", Module::Stackfiltergrad, 1, ramp(17, 1), kTooFewElementsId,
       "images in vectors must have at least 18 elements (M*N*B)"},
      {"empty images", Module::Stackfiltergrad, 1, dbl(0, 0), kTooFewElementsId,
       "images in vectors must have at least 18 elements (M*N*B)"},
  };
  // Position 3 is the filter size in all three convolution modules, while the stack is input 4 or
  // 5 and the bank input 1, or absent; the positions in the table follow each module's own order.
  for (const BadCase& c : cases) expectRefused(c);

  // Cases that change two arguments of the valid call.
  struct PairCase {
    const char* label;
    Module module;
    int firstPosition;
    Arg first;
    int secondPosition;
    Arg second;
    const char* identifier;
    const char* message;
  };
  // The second argument often serves to get past an earlier check. The 64-bit kernel overflow
  // needs a stack of five planes, since otherwise the short stack would be reported first. A size
  // of 2147483000 gives an extent of 2147483009; its square, about 4.6e18, still fits 64 bits, but
  // not once multiplied by five planes or by B = 2147483647. In the case of the wrong image, 24
  // values are right for 4 x 3 pixels and B = 2, which leaves the stack of 9 as the only thing too
  // short.
  const PairCase pairs[] = {
      {"three planes, stack of two", Module::Stackgather, 3, row({3, 3, 3}), 4, identityStack(9, 2),
       kTooFewElementsId, stackShort},
      {"stack still read when B = 0", Module::Stackgather, 2, row({0}), 4, identityStack(9, 0), kTooFewElementsId,
       "image local neighborhood (the stack) must have at least 9 elements (L*M*N)"},
      {"stack still read without row taps", Module::Stackgather, 3, row({-1, 3, 3}), 4, identityStack(9, 2),
       kTooFewElementsId, stackShort},
      {"kernel length overflows 64 bits", Module::Stackgather, 3, row({2147483000, 2147483000, 5}), 4,
       identityStack(9, 5), kSizeOverflowId, "filter in vectors (the filter bank) would need more elements than an array can hold (B*Kl)"},
      {"B*Kl overflows 64 bits", Module::Stackscatter, 3, row({2147483000, 2147483000, 1}), 2, row({2147483647}),
       kSizeOverflowId, "filters in vectors (the filter bank) would need more elements than an array can hold (B*Kl)"},
      {"stack sized for the wrong image", Module::Stackscatter, 4, row({4, 3}), 0, ramp(24, 1), kTooFewElementsId,
       "image local neighborhood (the stack) must have at least 12 elements (L*M*N)"},
      {"stack still read when B = 0", Module::Stackfiltergrad, 2, row({0}), 4, identityStack(9, 0),
       kTooFewElementsId, "image local neighborhood (the stack) must have at least 9 elements (L*M*N)"},
      {"three planes, stack of two", Module::Stackfiltergrad, 3, row({3, 3, 3}), 4, identityStack(9, 2),
       kTooFewElementsId, stackShort},
  };
  for (const PairCase& p : pairs) {
    SCOPED_TRACE(std::string(info(p.module).name) + ": " + p.label);
    embedded::resetHost();
    std::vector<Arg> args = validArgs(p.module);
    // Both replacements go into a fresh valid call, so no change is carried over from one pair to
    // the next.
    args[p.firstPosition] = p.first;
    args[p.secondPosition] = p.second;
    const CallResult result = run(p.module, args);
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.identifier, p.identifier);
    EXPECT_EQ(result.message, p.message);
    EXPECT_FALSE(createdAnything());
  }
}

// Arguments of the right class and length but the wrong shape: a neighbour
// table passed untransposed, images laid out another way, a colour image.
TEST_F(ArgumentChecksTest, MisshapenArgumentsAreRefusedWithWhatToDo) {
  struct MisuseCase {
    const char* label;
    Module module;
    // Each pair is an input position and the argument to put there, so a case can change as many
    // arguments as it needs.
    std::vector<std::pair<int, Arg>> changes;  // arguments replaced in the valid call
    const char* identifier;
    const char* message;
  };
  // The row count in parentheses is the one found in the argument, so this text only fits cases
  // whose stack has 3 rows; the one with 10 rows spells out its own.
  const char* stackRows3 =
      "image local neighborhood (the stack) must have M*N = 9 rows (it has 3); pass the neighbour table transposed";
  const char* imagesRows3 = "images in vectors must have M*N = 9 rows (it has 3); pass image b as column b, in linear "
                            "order (reshape(images, [], B))";
  // Most of the convolution cases pass enough elements, so a check of lengths alone would let them
  // through. The untransposed table is 3 x 9 = 27 values, just what three planes of 9 pixels need,
  // yet read as columns of 9 it would give each pixel the wrong neighbours. The filter size {1, 1,
  // 3} is there to make L equal 3. The colour image needs 9 pixels * B = 2 * 3 channels = 54
  // values, where the valid call supplies 18.
  const MisuseCase cases[] = {
      {"table not transposed (K x M*N)", Module::Stackgather, {{3, row({1, 1, 3})}, {4, ramp(3, 9)}}, kWrongRowCountId,
       stackRows3},
      {"stack reshaped to the image", Module::Stackgather, {{4, ramp(3, 3)}}, kWrongRowCountId, stackRows3},
      {"stack of more rows than pixels", Module::Stackgather, {{4, identityStack(10, 2)}}, kWrongRowCountId,
       "image local neighborhood (the stack) must have M*N = 9 rows (it has 10); pass the neighbour table transposed"},
      {"stack of M*N elements per page, wrong rows", Module::Stackgather, {{4, nd({3, 3, 3})}}, kWrongRowCountId,
       stackRows3},
      {"table not transposed", Module::Stackscatter, {{3, row({1, 1, 3})}, {5, ramp(3, 9)}}, kWrongRowCountId,
       stackRows3},
      {"images as an M x N*B matrix", Module::Stackscatter, {{0, ramp(3, 6)}}, kWrongRowCountId, imagesRows3},
      {"images as an M x N x B array", Module::Stackscatter, {{0, nd({3, 3, 2})}}, kWrongRowCountId, imagesRows3},
      {"images of more rows than pixels", Module::Stackscatter, {{0, ramp(10, 2)}}, kWrongRowCountId,
       "images in vectors must have M*N = 9 rows (it has 10); pass image b as column b, in linear order "
       "(reshape(images, [], B))"},
      // A short stack is reported by its length first.
      {"short stack of wrong rows", Module::Stackgather, {{4, ramp(2, 4)}}, kTooFewElementsId,
       "image local neighborhood (the stack) must have at least 9 elements (L*M*N)"},
      // The matching modules match up to 16 channels together.
      {"four dimensions", Module::Peerseek, {{0, nd({3, 4, 2, 2})}}, kNotTwoDimensionalId,
       "image has 4 dimensions; pass an M x N image or an M x N x C one"},
      {"17 channels", Module::Peerseek, {{0, nd({3, 4, 17})}}, kChannelCountId,
       "image has 17 channels; 1 to 16 are matched together (match groups of channels separately)"},
      {"no channel", Module::Tiltseek, {{0, nd({3, 4, 0})}}, kChannelCountId,
       "image has 0 channels; 1 to 16 are matched together (match groups of channels separately)"},
      {"orientation per channel", Module::Tiltseek, {{2, nd({3, 4, 2})}}, kNotTwoDimensionalId,
       "image of local orientation has 3 dimensions; pass one angle per pixel as an M x N matrix"},
      {"four dimensions", Module::Stackgather, {{0, nd({3, 3, 1, 2})}}, kNotTwoDimensionalId,
       "image has 4 dimensions; process each channel separately"},
      // A colour image pairs with C blocks of B images.
      {"colour image, one block of images", Module::Stackfiltergrad, {{0, nd({3, 3, 3})}}, kTooFewElementsId,
       "images in vectors must have at least 54 elements (M*N*B*C)"},
      {"table not transposed", Module::Stackfiltergrad, {{3, row({1, 1, 3})}, {4, ramp(3, 9)}}, kWrongRowCountId,
       stackRows3},
      {"Y as an M x N*B matrix", Module::Stackfiltergrad, {{1, ramp(3, 6)}}, kWrongRowCountId, imagesRows3},
  };
  for (const MisuseCase& c : cases) {
    SCOPED_TRACE(std::string(info(c.module).name) + ": " + c.label);
    embedded::resetHost();
    std::vector<Arg> args = validArgs(c.module);
    for (const auto& [position, arg] : c.changes) args[position] = arg;
    const CallResult result = run(c.module, args);
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.identifier, c.identifier);
    EXPECT_EQ(result.message, c.message);
    EXPECT_FALSE(createdAnything());
    // A refused call must not have warned first, even where the stack also holds values that name
    // no pixel.
    EXPECT_TRUE(embedded::hostWarnings().empty());
  }
}

// Stack values that name no pixel give one warning per call, before anything
// is created; the result stays what the literal stage computes (such values
// sample a clamped position). Only the L columns of M*N rows read count.
TEST_F(DefinedArgumentsTest, StackValuesOutsideThePixelsWarnOnceAndComputeAsBefore) {
  // The argument is taken by value, so the caller's stack is not changed and calls can be nested
  // to set several elements. The position is 0-based and linear while the messages count rows and
  // columns from 1: position 4 is reported as row 5, column 1.
  auto withValue = [](Arg a, std::size_t at, double v) {
    a.values[at] = v;
    return a;
  };
  // Turns 0 .. 8 into 1 .. 9. Only the 9 is outside the image, once per column, so three columns
  // give the 3 values the message counts, with the first at row 9 of column 1.
  auto plusOne = [](Arg a) {
    for (double& v : a.values) v += 1;
    return a;
  };
  const Arg stack3 = identityStack(9, 3);
  struct WarnCase {
    const char* label;
    Module module;
    std::vector<std::pair<int, Arg>> changes;
    const char* message;  // null: no warning
  };
  const char* tail = "; stacks are 0-based, and such a value samples a clamped position";
  // Has to be declared before the cases and live as long as they do, since they keep pointers into
  // it.
  const std::string oneBased = std::string("image local neighborhood (the stack) holds 3 values outside the pixel "
                                           "indices 0 .. 8 (the first is 9, at row 9, column 1)") + tail;
  // What counts is the value after truncation toward zero: 9.25 becomes 9 and warns, while -0.5
  // and 8.9 become 0 and 8 and do not. Only the part that is read counts too: with one plane,
  // position 9 of a 9 x 2 stack is in the second column and position 10 of a 12-element vector is
  // past the ninth value, so neither warns. A plane size of -1 halves and floors to -1, which
  // makes L negative and leaves the stack unread. The bank of 54 is B = 2 kernels of 3 x 3 x 3.
  const WarnCase cases[] = {
      {"0-based stack", Module::Stackgather, {{3, row({3, 3, 3})}, {1, ramp(54, 1)}, {4, stack3}}, nullptr},
      {"1-based stack", Module::Stackgather, {{3, row({3, 3, 3})}, {1, ramp(54, 1)}, {4, plusOne(stack3)}}, oneBased.c_str()},
      {"1-based stack", Module::Stackscatter, {{3, row({3, 3, 3})}, {1, ramp(54, 1)}, {5, plusOne(stack3)}}, oneBased.c_str()},
      {"1-based stack", Module::Stackfiltergrad, {{3, row({3, 3, 3})}, {4, plusOne(stack3)}}, oneBased.c_str()},
      {"NaN", Module::Stackgather, {{4, withValue(identityStack(9, 1), 4, kNaN)}},
       "image local neighborhood (the stack) holds 1 value outside the pixel indices 0 .. 8 (the first is NaN, at row "
       "5, column 1); stacks are 0-based, and such a value samples a clamped position"},
      {"-1, Inf, -1", Module::Stackscatter, {{5, withValue(withValue(withValue(identityStack(9, 1), 3, -1), 5, kInf), 7, -1)}},
       "image local neighborhood (the stack) holds 3 values outside the pixel indices 0 .. 8 (the first is -1, at row "
       "4, column 1); stacks are 0-based, and such a value samples a clamped position"},
      {"fraction past the last pixel", Module::Stackgather, {{4, withValue(identityStack(9, 1), 0, 9.25)}},
       "image local neighborhood (the stack) holds 1 value outside the pixel indices 0 .. 8 (the first is 9.25, at row "
       "1, column 1); stacks are 0-based, and such a value samples a clamped position"},
      {"-0.5 and 8.9 name pixels 0 and 8", Module::Stackgather,
       {{4, withValue(withValue(identityStack(9, 1), 0, -0.5), 8, 8.9)}}, nullptr},
      {"B = 0 still reads the stack", Module::Stackgather, {{2, row({0})}, {4, filled(9, 1, -7)}},
       "image local neighborhood (the stack) holds 9 values outside the pixel indices 0 .. 8 (the first is -7, at row "
       "1, column 1); stacks are 0-based, and such a value samples a clamped position"},
      {"unread columns", Module::Stackgather, {{4, withValue(identityStack(9, 2), 9, kNaN)}}, nullptr},
      {"unread tail of a vector", Module::Stackscatter, {{5, withValue(identityStack(12, 1), 10, -1)}}, nullptr},
      {"no planes: stack unread", Module::Stackgather, {{3, row({3, 3, -1})}, {4, filled(9, 1, kNaN)}}, nullptr},
      {"empty image", Module::Stackscatter, {{4, row({0, 3})}, {5, filled(9, 1, kNaN)}}, nullptr},
  };
  for (const WarnCase& c : cases) {
    SCOPED_TRACE(std::string(info(c.module).name) + ": " + c.label);
    embedded::resetHost();
    std::vector<Arg> a = validArgs(c.module);
    for (const auto& [position, arg] : c.changes) a[position] = arg;
    const CallResult result = run(c.module, a);
    // Stops the test here, because the code below reads outputs that a failed call would not have.
    ASSERT_FALSE(result.failed) << result.message;
    const auto& warnings = embedded::hostWarnings();
    if (c.message == nullptr) {
      // The streamed text is evaluated only when the expectation fails, that is when there is at
      // least one warning to index.
      EXPECT_TRUE(warnings.empty()) << warnings[0].message;
    } else {
      // An assertion rather than an expectation, since the next lines index the first warning.
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].identifier, kStackOutOfRangeId);
      EXPECT_EQ(warnings[0].message, c.message);
      std::size_t warnAt = 0, createAt = 0;
      const auto& calls = embedded::hostCalls();
      for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].op == HostOp::WarnMsg) warnAt = i;
        if (calls[i].op == HostOp::Create) createAt = i;
      }
      EXPECT_LT(warnAt, createAt);
    }
    // True for Stackfiltergrad as well: both modules take the image as input 0 and M and N from
    // its shape. Stackscatter has no image to measure and reads them from the values of input 4.
    const bool gather = c.module != Module::Stackscatter;
    const int32_t B = static_cast<int32_t>(a[2].values[0]);
    const int32_t M = gather ? static_cast<int32_t>(a[0].shape.rows) : static_cast<int32_t>(a[4].values[0]);
    const int32_t N = gather ? static_cast<int32_t>(a[0].shape.columns) : static_cast<int32_t>(a[4].values[1]);
    std::vector<double> expected;
    if (c.module == Module::Stackfiltergrad) {
      // The length is taken from the module's result instead of being worked out here, so for this
      // module the comparison below checks the values but not the size.
      expected.assign(embedded::arrayValues(result.outputs[0]).size(), 0.0);
      oracle::stackFilterGrad(a[0].values.data(), M, N, a[1].values.data(), B, a[3].values.data(), a[4].values.data(),
                              expected.data());
    } else if (gather) {
      // Has to begin at zero, because the literal stage adds its terms to what the output already
      // holds and returns without writing when there are no taps.
      expected.assign(static_cast<std::size_t>(M) * N * B, 0.0);
      oracle::stackConvolve(a[0].values.data(), M, N, a[1].values.data(), B, a[3].values.data(), a[4].values.data(),
                            expected.data());
    } else {
      expected.assign(static_cast<std::size_t>(M) * N * B, 0.0);
      oracle::stackConvolveAdjoint(a[0].values.data(), a[1].values.data(), B, a[3].values.data(), M, N, a[5].values.data(),
                                   expected.data());
    }
    // Ordinary equality would not do for these stacks and results: a NaN never equals itself, and
    // 0.0 equals -0.0.
    EXPECT_SAME_BITS(expected, embedded::arrayValues(result.outputs[0]));
  }
}

// Arrays too large to build are refused by helpers the entries share; cells
// carry no data, so a huge one costs nothing.
TEST_F(ArgumentChecksTest, PixelCountsBeyond32BitsAreRefused) {
  ArrayShape huge;
  huge.classId = ClassId::Cell;
  // 65536 * 32768 = 2147483648, one more than a 32-bit count can hold. The second shape, with one
  // column less, has 2147418112 and must pass.
  huge.rows = 65536;
  huge.columns = 32768;
  // Wraps the helper as an entry function, so that callEntry reports its error the way it does for
  // a whole module. A lambda without captures converts to the function pointer this needs.
  auto pixelCount = [](int, mxArray*[], int, const mxArray* prhs[]) { requireInt32PixelCount(prhs[0], "image"); };
  CallResult result = callEntry(pixelCount, 1, {embedded::makeArray(huge)});
  EXPECT_EQ(result.identifier, kSizeOverflowId);
  EXPECT_EQ(result.message, "image has more than 2147483647 elements");
  huge.rows = 65536;
  huge.columns = 32767;
  result = callEntry(pixelCount, 1, {embedded::makeArray(huge)});
  EXPECT_FALSE(result.failed);


  // The last row index of 2147483585 rows rounds to 2^31 in single precision.
  auto tooTall = [](int, mxArray*[], int, const mxArray*[]) { requireSteerableImage(2147483585, 1, "image"); };
  // Index 2147483584 lies halfway between the single-precision neighbours 2147483520 and 2^31, and
  // ties go to the even one, 2^31. That is why 2147483585 rows is the first count refused.
  result = callEntry(tooTall, 1, {});
  EXPECT_EQ(result.identifier, kSizeOverflowId);
  EXPECT_EQ(result.message, "image: more than 2147483584 rows or columns cannot be sampled in single precision");
  // One less is the largest accepted size: the last index 2147483583 rounds down to 2147483520. It
  // is tried on the columns here, so that both dimensions are covered.
  auto tallest = [](int, mxArray*[], int, const mxArray*[]) { requireSteerableImage(1, 2147483584, "image"); };
  EXPECT_FALSE(callEntry(tallest, 1, {}).failed);
  // An image without columns has no position to sample, so its row count may exceed the limit.
  auto emptyTall = [](int, mxArray*[], int, const mxArray*[]) { requireSteerableImage(2147483647, 0, "image"); };
  EXPECT_FALSE(callEntry(emptyTall, 1, {}).failed);
  // The two sides of the 64-bit limit: (2^62 - 1) * 2 = 2^63 - 2 still fits, and 2^62 * 2 = 2^63
  // does not. Overflow is reported as -1, which no product of sizes can be, since those are not
  // negative.
  EXPECT_EQ(checkedProduct(INT64_MAX / 2, 2), INT64_MAX - 1);
  EXPECT_EQ(checkedProduct(INT64_MAX / 2 + 1, 2), -1);
}


TEST_F(DefinedArgumentsTest, MatchingRadiiAndParametersAtTheirLimits) {
  struct Case {
    const char* label;
    Module module;
    std::vector<Arg> args;
    // Expected sizes: K = 2*pk+1 rows in the table, P rows in the patch matrix, and one column per
    // pixel in both.
    std::size_t tableRows, patchRows, columns;
    bool patchesStayZero;  // both radii negative: nothing is written
  };
  // Parameters truncate toward zero before use: {1.9, 0.7, 2.99} means {1, 0, 2}, hence K = 5 and
  // P = 1 * 3 = 3. Two radii of -2 have extents of -3 each, whose product is P = 9. The range
  // check also goes by the truncated value, so -2147483648.9 is accepted as -2^31. Elements past
  // those needed are not looked at, which is why a NaN behind the search radius does no harm. The
  // orientation only needs enough elements: 13 in a row serve 12 pixels, and NaN angles are no
  // reason to refuse.
  const Case cases[] = {
      {"both radii negative", Module::Peerseek, {ramp(3, 4), row({-1, -1, 1}), row({1})}, 3, 1, 12, true},
      {"both radii -2: P = 9", Module::Peerseek, {ramp(3, 4), row({-2, -2, 0}), row({1})}, 1, 9, 12, true},
      {"fractional filter size and radius", Module::Peerseek, {ramp(3, 4), row({1.9, 0.7, 2.99}), row({1.5})}, 5, 3, 12, false},
      {"values above -1 truncate to 0", Module::Peerseek, {ramp(3, 4), row({-0.5, -0.5, -0.5}), row({-0.9})}, 1, 1, 12, false},
      {"largest negative search radius", Module::Peerseek, {ramp(3, 4), row({0, 0, 0}), row({-2147483648.9})}, 1, 1, 12, false},
      {"largest search radius, empty image", Module::Peerseek, {dbl(0, 4), row({0, 0, 0}), row({2147483647.9})}, 1, 1, 0, false},
      {"oversized filter size and radius", Module::Peerseek, {ramp(3, 4), filled(3, 3, 1), row({1, kNaN})}, 3, 9, 12, false},
      {"both radii negative", Module::Tiltseek, {ramp(3, 4), row({-1, -1, 0}), filled(3, 4, kOrientation), row({1})}, 1, 1, 12, true},
      {"orientation of another shape", Module::Tiltseek, {ramp(3, 4), row({1, 1, 1}), filled(1, 13, kNaN), row({1})}, 3, 9, 12, false},
      {"empty image, empty orientation", Module::Tiltseek, {dbl(0, 3), row({1, 1, 1}), dbl(0, 0), row({1})}, 3, 9, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(info(c.module).name) + ": " + c.label);
    embedded::resetHost();
    const CallResult result = run(c.module, c.args);
    // The outputs are indexed right after this, so a failed call has to end the test.
    ASSERT_FALSE(result.failed) << result.message;
    EXPECT_EQ(embedded::arrayRows(result.outputs[0]), c.tableRows);
    EXPECT_EQ(embedded::arrayColumns(result.outputs[0]), c.columns);
    EXPECT_EQ(embedded::arrayRows(result.outputs[1]), c.patchRows);
    EXPECT_EQ(embedded::arrayColumns(result.outputs[1]), c.columns);
    // Checks the contents as well, since the sizes alone would not show whether a patch had been
    // written.
    if (c.patchesStayZero) {
      for (double v : embedded::arrayValues(result.outputs[1])) EXPECT_EQ(v, 0.0);
    }
  }
}

// Convolution calls the modules define, checked bit for bit against the
// literal stages on the same decoded arguments.
TEST_F(DefinedArgumentsTest, ConvolutionArgumentsAtTheirLimitsMatchTheLiteralStages) {
  struct Case {
    const char* label;
    Module module;
    std::vector<Arg> args;
  };
  // 9 pixels times 3 planes, the stack that a 3 x 3 x 3 filter reads on a 3 x 3 image.
  std::vector<double> wild(27);
  // NaN, the infinities, 1e300, -1e300 and the last two values all become the index -2^31. With M
  // = 3 that floors to column -715827883 and leaves row 1, so the tap is centred on row 1 and its
  // columns clamp to 0. Index 9 is column 3, row 0, and -1 is column -1, row 2: only the column is
  // out of range and gets clamped. 7.9 and -0.5 are ordinary pixels, 7 and 0.
  const double wildValues[] = {kNaN, kInf, -kInf, 1e300, -1e300, -1, 9, 7.9, -0.5, 2147483648.0, -2147483649.0};
  // The modulus has to equal the number of wild values. As 11 shares no factor with 9, a value
  // falls on a different pixel in each plane.
  for (std::size_t i = 0; i < wild.size(); ++i) wild[i] = wildValues[i % 11];
  // Inputs that go unread may be empty: the bank when B is 0 or an extent is negative, the stack
  // when there are no planes or no pixels. A vector is judged by its length alone, so 16 values in
  // a row serve 9 pixels, and 16 in a column serve 5 pixels with 3 planes, although their row
  // counts match no image. The image size {4.9, 5.2} truncates to 4 x 5, which explains the 20
  // images values and the stack of 20; a third element, the 7 in {3, 3, 7}, is ignored.
  const Case cases[] = {
      {"negative row size, no bank", Module::Stackgather, {ramp(3, 3), dbl(0, 0), row({2}), row({-1, 3, 3}), identityStack(9, 3)}},
      {"negative plane size, no stack", Module::Stackgather, {ramp(3, 3), dbl(0, 0), row({2}), row({3, 3, -1}), dbl(0, 0)}},
      {"B = 0, no bank", Module::Stackgather, {ramp(3, 3), dbl(0, 0), row({0}), row({3, 3, 3}), identityStack(9, 3)}},
      {"B of -0.5 is 0", Module::Stackgather, {ramp(3, 3), dbl(0, 0), row({-0.5}), row({3, 3, 1}), identityStack(9, 1)}},
      {"fractional batch size", Module::Stackgather, {ramp(3, 3), ramp(9, 2), row({2.7}), row({3, 3, 1}), identityStack(9, 1)}},
      {"any stack value", Module::Stackgather, {ramp(3, 3), ramp(27, 1), row({1}), row({3, 3, 3}), dbl(9, 3, wild)}},
      {"empty image, nothing else", Module::Stackgather, {dbl(0, 3), dbl(0, 0), row({4}), row({5, 5, 5}), dbl(0, 0)}},
      {"oversized arrays, the stack a long row", Module::Stackgather, {ramp(3, 3), ramp(5, 5), filled(2, 2, 1), filled(3, 2, 1), ramp(1, 16)}},
      {"stack of M*N rows, more columns and pages", Module::Stackgather, {ramp(3, 3), ramp(9, 2), row({2}), row({3, 3, 1}), nd({9, 2, 2}, ramp(36, 1).values)}},
      {"one-row image, stack a long column", Module::Stackgather, {ramp(1, 5), ramp(27, 2), row({2}), row({3, 3, 3}), ramp(16, 1)}},
      {"image size truncated", Module::Stackscatter, {ramp(20, 1), ramp(1, 1), row({1}), row({1, 1, 1}), row({4.9, 5.2}), identityStack(20, 1)}},
      {"image size with a 0", Module::Stackscatter, {dbl(0, 0), ramp(9, 2), row({2}), row({3, 3, 3}), row({0, 5}), dbl(0, 0)}},
      {"B = 0, stack still traversed", Module::Stackscatter, {dbl(0, 0), dbl(0, 0), row({0}), row({3, 3, 3}), row({3, 3}), dbl(9, 3, wild)}},
      {"negative column size, no bank", Module::Stackscatter, {ramp(18, 1), dbl(0, 0), row({2}), row({3, -1, 1}), row({3, 3}), identityStack(9, 1)}},
      {"any stack value", Module::Stackscatter, {ramp(9, 1), ramp(27, 1), row({1}), row({3, 3, 3}), row({3, 3}), dbl(9, 3, wild)}},
      {"oversized images as a long row", Module::Stackscatter, {ramp(1, 27), ramp(9, 3), row({2}), row({3, 3, 1}), row({3, 3, 7}), identityStack(10, 1)}},
      {"images of M*N rows and more columns", Module::Stackscatter, {ramp(9, 3), ramp(9, 3), row({2}), row({3, 3, 1}), row({3, 3}), nd({9, 1, 2}, ramp(18, 1).values)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(info(c.module).name) + ": " + c.label);
    embedded::resetHost();
    const CallResult result = run(c.module, c.args);
    // Ends the test before the outputs of a failed call are read.
    ASSERT_FALSE(result.failed) << result.message;
    const bool gather = c.module == Module::Stackgather;
    const std::vector<Arg>& a = c.args;
    // The cast truncates as the modules do: 2.7 becomes 2 and -0.5 becomes 0. It is defined only
    // because no case here has a batch size outside the 32-bit range.
    const int32_t B = static_cast<int32_t>(a[2].values[0]);
    const int32_t M = gather ? static_cast<int32_t>(a[0].shape.rows) : static_cast<int32_t>(a[4].values[0]);
    const int32_t N = gather ? static_cast<int32_t>(a[0].shape.columns) : static_cast<int32_t>(a[4].values[1]);
    // Zero-filled because the literal stages add to it. It stays all zero when the filter has no
    // taps, and has no elements when B, M or N is 0.
    std::vector<double> expected(static_cast<std::size_t>(M) * N * B, 0.0);
    if (gather)
      oracle::stackConvolve(a[0].values.data(), M, N, a[1].values.data(), B, a[3].values.data(), a[4].values.data(),
                            expected.data());
    else
      oracle::stackConvolveAdjoint(a[0].values.data(), a[1].values.data(), B, a[3].values.data(), M, N, a[5].values.data(),
                                   expected.data());
    // The shape is checked apart from the values: one row per pixel and one column per B, also
    // when one of the two is 0.
    EXPECT_EQ(embedded::arrayRows(result.outputs[0]), static_cast<std::size_t>(M) * N);
    EXPECT_EQ(embedded::arrayColumns(result.outputs[0]), static_cast<std::size_t>(B));
    EXPECT_SAME_BITS(expected, embedded::arrayValues(result.outputs[0]));
  }
}

// The checks ask only the non-core questions early: the reads, sizes and
// creations keep their order, one read per input; the one size added is the
// row count of the per-pixel arguments, asked after the reads.
TEST_F(DefinedArgumentsTest, CoreHostCallsKeepTheirOrder) {
  for (Module m : kAllModules) {
    SCOPED_TRACE(info(m).name);
    embedded::resetHost();
    // Builds the inputs here instead of through run, because the pointers are needed afterwards to
    // tell which array each host call was about.
    std::vector<const mxArray*> inputs;
    for (const Arg& a : validArgs(m)) inputs.push_back(embedded::makeArray(a.shape, a.values));
    const CallResult result = callEntry(info(m).entry, info(m).nlhs, inputs);
    ASSERT_FALSE(result.failed) << result.message;
    // The calls up to the first creation, in order. For Stackgather that is the read of input 0,
    // its rows and columns, the reads of inputs 1 to 4, and the row count of the stack: 8 calls.
    // For Peerseek it is 5, as no row count is checked there.
    std::vector<std::pair<HostOp, const mxArray*>> expected;
    // Stackscatter gets its image size as values in an argument, so it asks no array for rows and
    // columns during the reads.
    const bool imageSized = m != Module::Stackscatter;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      expected.push_back({HostOp::GetPr, inputs[i]});
      if (i == 0 && imageSized) {
        expected.push_back({HostOp::GetM, inputs[0]});
        expected.push_back({HostOp::GetN, inputs[0]});
      }
    }
    // Then the row counts checked against M*N: the stack's, and the images'.
    if (m == Module::Stackgather) expected.push_back({HostOp::GetM, inputs[4]});
    // The stack is asked before the images, although the images are input 0; the order follows the
    // checks, not the argument list.
    if (m == Module::Stackscatter) {
      expected.push_back({HostOp::GetM, inputs[5]});
      expected.push_back({HostOp::GetM, inputs[0]});
    }
    if (m == Module::Stackfiltergrad) {
      expected.push_back({HostOp::GetM, inputs[4]});
      expected.push_back({HostOp::GetM, inputs[1]});
    }
    const std::vector<embedded::HostCall> core = embedded::coreHostCalls();
    // Strictly more, so that the loop and the look at the call after the expected ones stay within
    // the log.
    ASSERT_GT(core.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // Operation and array are compared separately, so a failure tells a wrong kind of call from
      // the right call on the wrong input.
      EXPECT_EQ(core[i].op, expected[i].first) << "call " << i;
      EXPECT_EQ(core[i].array, expected[i].second) << "call " << i;
    }
    // The first creation follows directly: one more read or size query between the checks and the
    // output would fail here.
    EXPECT_EQ(core[expected.size()].op, HostOp::Create);
  }
}

}  // namespace
}  // namespace nlstack::testing
