/*
 * Turns a fuzzer's bytes into the arguments and settings of one module call, then aborts the
 * process if the outcome breaks the expected contract. The builder's methods all draw from one
 * reader, so the order of calls and the number of bytes each consumes decide what every later byte
 * means; changing either gives saved inputs another meaning. image() shapes its data through
 * array(), which fills real double arrays through value(). The checks read what the embedded host
 * recorded, so they belong inside the HostSession that surrounds the call.
 */
#include "tests/fuzz/argument_builder.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/parallel.h"
#include "matching/neighbour_kernels.h"
#if defined(NLSTACK_HAVE_EMULATED_AVX512)
#include "tests/emulated/emulated_kernels.h"
#endif

namespace nlstack::fuzz {
namespace {

using embedded::ArrayShape;
using embedded::ClassId;

constexpr int64_t kMaxNaturalElements = 4096;
// With both extents held to 2^20, rows * columns in array() is at most 2^40 and cannot overflow 64
// bits.
constexpr int64_t kMaxExtent = int64_t{1} << 20;

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz check failed: %s: %s\n", what, detail.c_str());
  std::abort();
}

void require(bool condition, const char* what, const std::string& detail) {
  if (!condition) fail(what, detail);
}

int64_t clampExtent(int64_t v) { return v < 0 ? 0 : (v > kMaxExtent ? kMaxExtent : v); }

// The bounds are open and lie one past the 32-bit ends, so a value that truncates into range
// passes: 2147483647.9 is accepted as 2147483647. NaN fails both comparisons and is refused.
bool inInt32Range(double v) { return v > -2147483649.0 && v < 2147483648.0; }

}  // namespace

// The bytes become the bit pattern itself, so NaN payloads, subnormals and negative zero can all
// occur.
double ByteReader::rawDouble() {
  uint8_t bytes[8];
  for (uint8_t& b : bytes) b = byte();
  double v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

int ArgumentBuilder::count(int expected) {
  const uint8_t b = in_.byte();
  // One byte in eight, 224 to 255, picks another count; the remainder can still equal the expected
  // one.
  return b < 224 ? expected : b % 8;
}

void ArgumentBuilder::chooseFastPath() {
  const uint8_t b = in_.byte();
  // The last level is the AVX-512 kernels emulated, where this build has them
  // (otherwise the defaults again).
  static const char* const kLevels[] = {nullptr, "portable", "avx2", "avx512", "avx512"};
  // One byte carries two choices: the remainder by 5 is the level and the quotient gives the
  // threads. Byte 13 selects level 3 and 13 / 5 % 3 + 1 = 3 threads. The variable is unset for
  // level 0 because an earlier input in the same process may have set it.
  const int level = b % 5;
  if (kLevels[level] == nullptr) unsetenv("NLSTACK_SIMD");
  else setenv("NLSTACK_SIMD", kLevels[level], 1);
#if defined(NLSTACK_HAVE_EMULATED_AVX512)
  // Called for every level, so that hooks left by an earlier input are cleared. Levels 3 and 4 set
  // the same string and differ only here.
  emulated::useEmulatedAvx512(level == 4 && emulated::avx512Runs());
#endif
  setenv("NLSTACK_THREADS", std::to_string(b / 5 % 3 + 1).c_str(), 1);
  // Fuzzed inputs are small: split them as asked, not by their work.
  setMinimumWorkPerThread(0);
}

std::size_t ArgumentBuilder::extent() {
  // At least one shift-search tile of each level's height, partial tiles,
  // and two or three tiles' rows for the split over threads.
  static const std::size_t kTall[] = {kPortableShiftTileRows,   kPortableShiftTileRows + 7,
                                      2 * kPortableShiftTileRows + 3, kAvx2ShiftTileRows,
                                      2 * kAvx2ShiftTileRows + 5, kAvx512ShiftTileRows,
                                      kAvx512ShiftTileRows + 3, 2 * kAvx512ShiftTileRows + 1};
  const uint8_t b = in_.byte();
  // Bytes 240 to 247 give 25 to 32, and 248 to 255 reach each entry of kTall once.
  return b < 240 ? b % 9 : b < 248 ? 9 + b % 32 : kTall[b % 8];
}

double ArgumentBuilder::value(Fill fill, double pixels) {
  const uint8_t b = in_.byte();
  switch (fill) {
    case Fill::Parameter: {
      static const double kEdges[] = {NAN, INFINITY, -INFINITY, 1e300, -1e300, 2147483647.0, 2147483648.0,
                                      -2147483648.0, -2147483649.0, 1073741823.0, 1073741824.0, -1073741825.0,
                                      2147483600.0, 65536.0, 40000.0, 1.99999999};
      static const double kFractions[] = {0.9, 1.9, 2.7, 0.5};
      // Residues 20 to 35 index kEdges: byte 65 leaves 25 and picks kEdges[5], the largest 32-bit
      // integer. Residues 38 and 39 consume eight more bytes for a raw double.
      const int i = b % 40;
      if (i < 13) return i;                       // 0 .. 12
      if (i < 16) return 12 - i;                  // -1 .. -3
      if (i < 20) return kFractions[i - 16];
      if (i < 36) return kEdges[i - 20];
      if (i < 38) return -(b % 5) - 0.5;          // -0.5 .. -4.5
      return in_.rawDouble();
    }
    case Fill::Pixel: {
      static const double kSpecial[] = {NAN, INFINITY, -INFINITY, 1e300, -1e300, 4.9e-324, -0.0, 0.1, 1e6, 1e-30, 1e155};
      // Half of the byte values give whole numbers from -8 to 23, so equal pixels are frequent.
      if (b < 128) return (b % 32) - 8.0;
      if (b < 208) return in_.rawDouble();
      return kSpecial[b % 11];
    }
    case Fill::Orientation: {
      static const double kAngles[] = {1.5707963, 0.0, 1.5707963267948966, NAN, INFINITY, -INFINITY, 3.14159265,
                                       -1.5707963, 1e30, 0.7853981};
      if (b < 160) return kAngles[b % 10];
      // Bytes 160 to 223 run from -3.2 to 3.1 in tenths, about one full turn.
      if (b < 224) return (b - 192) * 0.1;
      return in_.rawDouble();
    }
    case Fill::StackIndex: {
      static const double kSpecial[] = {NAN, INFINITY, -INFINITY, 1e300, 2147483648.0, -2147483649.0, 7.9, -0.5, -1};
      if (b < 216) {
        // The four extra places put two indices below 0 and two past the last pixel. With 10
        // pixels, byte 5 gives 35 mod 14 = 7, less 2, so 5; byte 7 also reaches 5 but gains 0.7,
        // which truncation must drop.
        const double span = pixels + 4;
        return std::floor(std::fmod(static_cast<double>(b) * 7.0, span)) - 2 + ((b & 3) == 3 ? 0.7 : 0.0);
      }
      return kSpecial[b % 9];
    }
  }
  return 0;
}

Built ArgumentBuilder::array(int64_t rows, int64_t columns, Fill fill, double pixels) {
  rows = clampExtent(rows);
  columns = clampExtent(columns);
  if (rows * columns > kMaxNaturalElements) {  // cut: the module must refuse it
    rows = rows > 64 ? 64 : rows;
    columns = columns > 64 ? 64 : columns;
  }
  ArrayShape shape;
  shape.rows = static_cast<std::size_t>(rows);
  shape.columns = static_cast<std::size_t>(columns);
  const std::size_t elements = shape.rows * shape.columns;
  // Modes 0 to 9 keep the natural shape; the other six each distort it.
  const uint8_t mode = in_.byte() % 16;
  switch (mode) {
    case 10:  // one short
      // An empty array stays as it is, since elements - 1 would wrap around in the unsigned type.
      if (elements > 0) {
        shape.rows = elements - 1;
        shape.columns = 1;
      }
      break;
    case 11:  // padded, as one column
      shape.rows = elements + 1 + in_.byte() % 3;
      shape.columns = 1;
      break;
    case 12:  // transposed
      shape.rows = static_cast<std::size_t>(columns);
      shape.columns = static_cast<std::size_t>(rows);
      break;
    case 13:  // any small shape
      shape.rows = in_.byte() % 7;
      shape.columns = in_.byte() % 7;
      break;
    case 14: {  // not a real full double
      static const ClassId kClasses[] = {ClassId::Single, ClassId::Int32, ClassId::Int8,  ClassId::Logical,
                                         ClassId::Char,   ClassId::Cell,  ClassId::Struct};
      const uint8_t kind = in_.byte() % 9;
      if (kind < 7) shape.classId = kClasses[kind];
      shape.complex = kind == 7;
      shape.sparse = kind == 8;
      break;
    }
    case 15:
      shape.rows = 0;
      shape.columns = 0;
      break;
    default:
      break;
  }
  // Such arrays consume no value bytes and return an empty list, which truncated() and halfSize()
  // then refuse to index.
  if (shape.classId != ClassId::Double || shape.complex || shape.sparse) return Built{embedded::makeArray(shape), {}};
  std::vector<double> values(shape.rows * shape.columns);
  for (double& v : values) v = value(fill, pixels);
  return Built{embedded::makeArray(shape, values), values};
}

Built ArgumentBuilder::image(std::size_t rows, std::size_t columns) {
  static const std::size_t kChannels[] = {1, 1, 1, 2, 3, 4, 16, 17};
  const std::size_t channels = kChannels[in_.byte() % 8];
  Built image = array(static_cast<int64_t>(rows), static_cast<int64_t>(columns * channels), Fill::Pixel);
  // Only the element count is compared, so a transposed array also becomes M x N x C. Column-major
  // storage keeps the element order the same when the columns are split into channels.
  const bool full = realDouble(image.array) && image.values.size() == rows * columns * channels;
  if (channels > 1 && full) image.array = embedded::makeDoubleOfDimensions({rows, columns, channels}, image.values);
  return image;
}

bool realDouble(const mxArray* array) {
  return array->shape.classId == ClassId::Double && !array->shape.complex && !array->shape.sparse;
}

bool realSingle(const mxArray* array) {
  return array->shape.classId == ClassId::Single && !array->shape.complex && !array->shape.sparse;
}

ImageSize imageSize(const mxArray* image) {
  const std::vector<std::size_t> dims = embedded::arrayDimensions(image);
  return {static_cast<int64_t>(dims[0]), static_cast<int64_t>(dims[1]),
          dims.size() > 2 ? static_cast<int64_t>(dims[2]) : 1};
}

bool truncated(const std::vector<double>& values, std::size_t i, int64_t* out) {
  if (i >= values.size() || !inInt32Range(values[i])) return false;
  *out = static_cast<int64_t>(std::trunc(values[i]));
  return true;
}

bool halfSize(const std::vector<double>& values, std::size_t i, int64_t* out) {
  // The product is rounded to float before the floor, and this can change the result: 1.99999999 *
  // 0.5 rounds up to 1.0f and gives 1, not 0. Negative values go down, so -1 gives -1.
  if (i >= values.size() || !inInt32Range(values[i])) return false;
  *out = static_cast<int64_t>(std::floor(static_cast<float>(values[i] * 0.5)));
  return true;
}

HostSession::HostSession() {
  embedded::setCreationLimit(std::size_t{64} << 20);
  embedded::resetHost();
}

// Results, recorded calls and warnings should be read before this second reset.
HostSession::~HostSession() { embedded::resetHost(); }

embedded::CallResult callAndCheck(embedded::EntryFunction entry, int nlhs, int expectedOutputs,
                                  const std::vector<Built>& inputs, int expectedInputs) {
  std::vector<const mxArray*> arrays;
  for (const Built& b : inputs) arrays.push_back(b.array);
  embedded::CallResult r = embedded::callEntry(entry, nlhs, arrays);
  bool created = false;
  // Searches the host's record instead of the outputs, so an array created but never stored counts
  // too.
  for (const embedded::HostCall& c : embedded::hostCalls())
    if (c.op == embedded::HostOp::Create) created = true;

  // Comes before the other checks so that a bad creation request is reported as such, not as a
  // wrong identifier.
  require(r.identifier != "embedded:badCreate", "negative size or complex flag handed to the host", r.message);
  if (static_cast<int>(arrays.size()) != expectedInputs || nlhs != expectedOutputs) {
    require(r.failed && r.identifier.empty() && !created, "count error", r.identifier + " " + r.message);
    return r;
  }
  if (r.failed) {
    // Returns ahead of the checks below, which would reject the host's own identifier and any
    // output already created.
    if (r.identifier == "embedded:outOfMemory") return r;  // a host refusing a huge output
    require(r.identifier.rfind("nlstack:", 0) == 0, "error without an nlstack identifier", r.identifier + " " + r.message);
    require(!created, "output created before the error", r.message);
    for (const mxArray* out : r.outputs) require(out == nullptr, "output stored before the error", r.message);
    return r;
  }
  for (const mxArray* out : r.outputs) require(out != nullptr, "output position left empty", "");
  return r;
}

void requireStackWarning(const std::vector<double>& stack, int64_t read, int64_t pixels) {
  bool outside = false;
  // The caller keeps read within stack.size(). The negated test makes NaN count as outside, while
  // -0.5 truncates to negative zero and counts as inside.
  for (int64_t i = 0; i < read; ++i)
    if (!(std::trunc(stack[i]) >= 0 && std::trunc(stack[i]) < static_cast<double>(pixels))) outside = true;
  const auto& warnings = embedded::hostWarnings();
  require(warnings.size() == (outside ? 1u : 0u), "stack warning count",
          std::to_string(warnings.size()) + " warnings, out-of-range values: " + (outside ? "yes" : "no"));
  if (outside) require(warnings[0].identifier == "nlstack:stackOutOfRange", "stack warning identifier", warnings[0].identifier);
}

void requireSameBits(const std::vector<double>& expected, const mxArray* actual, const char* what) {
  const std::vector<double> got = embedded::arrayValues(actual);
  // The sizes must agree before the loop, which indexes both lists by got's length.
  require(got.size() == expected.size(), what, "element count differs from the literal stages");
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Comparing bit patterns tells 0.0 from -0.0 and accepts identical NaNs, where == would do the
    // opposite in both cases.
    uint64_t a, b;
    std::memcpy(&a, &expected[i], sizeof a);
    std::memcpy(&b, &got[i], sizeof b);
    if (a != b) fail(what, "element " + std::to_string(i) + " differs from the literal stages");
  }
}

}  // namespace nlstack::fuzz
