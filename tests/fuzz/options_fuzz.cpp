// The name-value options layer with arbitrary pairs, through an entry of its
// own over a table of one option per kind of value. Each call must end as a
// plain walk of the pairs says: the values of the last pair of each name, or
// the first bad pair's identifier, and nothing created either way.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/name_value_options.h"
#include "tests/fuzz/argument_builder.h"

using namespace nlstack;
using namespace nlstack::fuzz;

namespace {

enum Kind { Flag, Choice, Number, Numbers };
const char* const kNames[] = {"Patches", "Selection", "h", "Sigma"};
// Runs parallel to kNames: the index found for a name picks its kind here, so index 2 is "h" and
// takes a Number. Both tables must change together, along with kOptions.
const Kind kKinds[] = {Flag, Choice, Number, Numbers};
constexpr int kOptions = 4;
// Kept in lower case, since readValue lowers only the text it was given before comparing. The
// position is the stored value: "NEAREST" gives 1.
const char* const kChoices[] = {"firstfit", "nearest", "window"};
constexpr int kMaxNumbers = 3;

// What one option ends up holding.
struct Values {
  bool flag = false;
  // Stays -1 until a Selection pair is read. Both walks start from these defaults, so options that
  // no pair names compare equal.
  int choice = -1;
  double number = 0;
  double numbers[kMaxNumbers] = {};
  int numberCount = 0;
};

// The entry's view: where the pairs start, and what it read.
struct EntryState {
  int first = 0;
  bool returned = false, readAll = false, starts = false;
  Values read;
} entry;

// Runs the layer under test and leaves its results in the global entry, since the fixed signature
// has no room for a context pointer. The lambda sends each value to the reader for its option's
// kind.
void optionsEntry(int, mxArray*[], int nrhs, const mxArray* prhs[]) {
  entry.starts = startsWithOption(prhs, entry.first, nrhs);
  const OptionTable table{kNames, kOptions};
  Values& v = entry.read;
  entry.readAll = readOptions(prhs, entry.first, nrhs, table, [&](int index, const mxArray* value, const char* name) {
    switch (kKinds[index]) {
      case Flag: return readFlagOption(value, name, &v.flag);
      case Choice: return readChoiceOption(value, name, kChoices, 3, &v.choice);
      case Number: return readNumberOption(value, name, &v.number);
      case Numbers: return readNumbersOption(value, name, kMaxNumbers, v.numbers, &v.numberCount);
    }
    return false;
  });
  // Reached only when no error has left the entry early, so returned tells a completed walk from
  // an interrupted one.
  entry.returned = true;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

std::string lower(const std::string& s) {
  std::string out;
  for (char c : s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool isChar(const mxArray* a) { return a->shape.classId == embedded::ClassId::Char; }
std::size_t elements(const mxArray* a) { return a->shape.rows * a->shape.columns; }

// The identifier a pair's value earns, "" when it is good; stores it in v.
std::string readValue(Kind kind, const Built& value, Values* v) {
  const mxArray* a = value.array;
  switch (kind) {
    case Flag:
      if (a->shape.classId == embedded::ClassId::Logical && elements(a) == 1 && !a->shape.complex) {
        v->flag = *static_cast<const unsigned char*>(a->data) != 0;
        return "";
      }
      // The element count is tested before values[0], so an empty array is never indexed. NaN
      // equals neither number and is refused; -0.0 equals 0.0 and reads as false.
      if (realDouble(a) && elements(a) == 1 && (value.values[0] == 0.0 || value.values[0] == 1.0)) {
        v->flag = value.values[0] == 1.0;
        return "";
      }
      return kBadOptionValueId;
    case Choice:
      for (int i = 0; i < 3; ++i)
        if (isChar(a) && lower(a->text) == kChoices[i]) {
          v->choice = i;
          return "";
        }
      return kBadOptionValueId;
    case Number:
      // Class comes before count, so an empty char array earns notRealDouble, not tooFewElements.
      // Elements after the first are ignored: [5 7] stores 5.
      if (!realDouble(a)) return "nlstack:notRealDouble";
      if (elements(a) < 1) return "nlstack:tooFewElements";
      v->number = value.values[0];
      return "";
    case Numbers:
      if (!realDouble(a)) return "nlstack:notRealDouble";
      // Checked before anything is stored, which keeps i below kMaxNumbers in the copy. A shorter
      // later pair leaves old entries beyond numberCount: [1 2 3] then [9] holds 9, 2, 3 with a
      // count of 1.
      if (elements(a) < 1 || elements(a) > kMaxNumbers) return kBadOptionValueId;
      v->numberCount = static_cast<int>(elements(a));
      for (int i = 0; i < v->numberCount; ++i) v->numbers[i] = value.values[static_cast<std::size_t>(i)];
      return "";
  }
  return "?";
}

Built text(const std::string& s) { return Built{embedded::makeString(s), {}}; }

Built name(ArgumentBuilder& b) {
  const int which = b.byte() % 16;
  if (which < 4) return text(kNames[which]);
  if (which < 8) {  // each letter's case from one bit of the next byte
    std::string s = kNames[which - 4];
    // Bit k % 8 flips letter k, so 0x01 turns "Patches" into "patches", and in "Selection" it
    // flips both the first and the ninth letter.
    const uint8_t caseBits = b.byte();
    for (std::size_t k = 0; k < s.size(); ++k)
      if (caseBits >> (k % 8) & 1) s[k] = static_cast<char>(s[k] ^ 0x20);
    return text(s);
  }
  static const char* const kOthers[] = {"", "Patche", "Patchesx", "h ", "Sigma2"};
  if (which < 13) return text(kOthers[which - 8]);
  if (which == 13) return text(std::string("Selection") + std::string(40, 'x'));  // past the copied length
  // The explicit length keeps the NUL and the x after it; without it the string would end at
  // "Selection" and be a good name.
  if (which == 14) return text(std::string("Selection\0x", 11));                     // a NUL inside
  return b.array(1, 1, Fill::Parameter);
}

Built value(ArgumentBuilder& b, Kind kind) {
  const uint8_t v = b.byte();
  if (v % 8 == 7) return b.array(b.byte() % 3, b.byte() % 3, Fill::Parameter);  // anything
  switch (kind) {
    case Flag: {
      if (v % 8 < 2) return Built{embedded::makeLogical(v % 8 == 0), {}};
      if (v % 8 < 4) return Built{embedded::makeRow({v % 8 == 2 ? 1.0 : 0.0}), {v % 8 == 2 ? 1.0 : 0.0}};
      // The first element alone would be a good flag; the pair is refused for having two.
      if (v % 8 == 4) return Built{embedded::makeRow({1.0, 0.0}), {1.0, 0.0}};
      if (v % 8 == 5) return text("true");
      return b.array(1, 1, Fill::Parameter);
    }
    case Choice: {
      static const char* const kWords[] = {"firstfit", "NEAREST", "Window", "", "nearestx"};
      if (v % 8 < 5) return text(kWords[v % 8]);
      if (v % 8 == 5) return text(std::string("nearest\0", 8));
      return text(std::string("window") + std::string(40, ' '));
    }
    case Number: return b.array(1, 1 + v % 2, Fill::Parameter);
    // Asks for 0 to 4 columns, so both sides of the accepted range of 1 to 3 are tried.
    case Numbers: return b.array(1, v % 5, Fill::Parameter);
  }
  return b.array(1, 1, Fill::Parameter);
}

// Comparing bytes lets a NaN match itself and tells 0.0 from -0.0, which == would not.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  HostSession session;
  ArgumentBuilder b(data, size);
  // The state is global and outlives a call, so it is reset before first is drawn; otherwise
  // results from the previous input could pass for this one's.
  entry = EntryState{};
  entry.first = b.byte() % 3;
  std::vector<Built> args;
  for (int i = 0; i < entry.first; ++i) args.push_back(b.array(1, 1, Fill::Parameter));
  // Up to seven pairs; the top bit drops the last value (a name with none).
  const uint8_t pairs = b.byte();
  for (int i = 0; i < pairs % 8; ++i) {
    args.push_back(name(b));
    // The kind is drawn independently of the name just pushed, so "Sigma" may well be followed by
    // a word or a logical.
    args.push_back(value(b, kKinds[b.byte() % kOptions]));
  }
  // With no pairs this removes a leading argument instead: first = 2 and pairs = 0x80 leave one
  // argument, so the walk below has nothing to read and expects no error.
  if (pairs & 0x80 && !args.empty()) args.pop_back();

  // The plain walk.
  const int count = static_cast<int>(args.size());
  Values expected;
  std::string identifier;
  for (int i = entry.first; i < count && identifier.empty(); i += 2) {
    const mxArray* n = args[static_cast<std::size_t>(i)].array;
    int index = -1;
    // An argument that isn't char skips the loop and keeps index at -1, which makes it an unknown
    // option.
    for (int k = 0; k < kOptions && isChar(n); ++k)
      if (lower(n->text) == lower(kNames[k])) index = k;
    // The name is judged before the missing value, so a lone trailing "Patche" is reported as
    // unknown, while a lone "Patches" has a bad value.
    if (index < 0) identifier = kUnknownOptionId;
    else if (i + 1 >= count) identifier = kBadOptionValueId;
    else identifier = readValue(kKinds[index], args[static_cast<std::size_t>(i + 1)], &expected);
  }

  const embedded::CallResult r = callAndCheck(optionsEntry, 0, 0, args, count);
  if (entry.starts != (entry.first < count && isChar(args[static_cast<std::size_t>(entry.first)].array)))
    fail("startsWithOption disagrees with the first argument's class");
  if (r.failed != !identifier.empty()) fail("refused " + r.identifier + " (" + r.message + "), expected '" + identifier + "'");
  if (r.failed) {
    if (r.identifier != identifier) fail("identifier " + r.identifier + " (" + r.message + "), expected " + identifier);
    return 0;
  }
  if (!entry.returned || !entry.readAll) fail("a walk without an error that did not read every pair");
  const Values& got = entry.read;
  if (got.flag != expected.flag || got.choice != expected.choice || !sameBits(got.number, expected.number) ||
      got.numberCount != expected.numberCount)
    fail("the last pair of a name is not the value read");
  // Stops at numberCount because slots beyond it may hold leftovers from an earlier, longer pair.
  for (int i = 0; i < expected.numberCount; ++i)
    if (!sameBits(got.numbers[i], expected.numbers[i])) fail("a per-axis value differs");
  return 0;
}
