/*
 * Keeps one process-wide state holding the arrays, the logs and the pending error, and runs module
 * entry points against it. A test builds inputs with the make functions, passes them to callEntry,
 * then reads outputs, calls and warnings before resetHost frees them. During the call, the
 * module's MEX calls arrive in the arrayhost functions near the end, which log and create through
 * the same state. An error is stored there by raise, which then unwinds to callEntry, where it is
 * turned into a CallResult.
 */
#include "host/embedded/embedded_host.h"

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace nlstack::embedded {
namespace {

struct HostState {
  // Owns every array, inputs and outputs alike; the raw pointers handed out or logged are borrowed
  // from here.
  std::vector<std::unique_ptr<mxArray_tag, void (*)(mxArray_tag*)>> arrays;
  std::vector<HostCall> calls;
  std::vector<HostWarning> warnings;
  // Points at the jmp_buf in callEntry's frame, and is non-null only while an entry point runs.
  // Exception mode sets it too, as the sign that someone will catch.
  std::jmp_buf* errorTarget = nullptr;
  Unwinding unwinding = Unwinding::LongJump;
  bool errorRaised = false;
  std::string errorId;
  std::string errorMessage;
  std::size_t creationLimit = std::size_t{1} << 30;
  ExitFunction exitFunction = nullptr;
};

HostState& state() {
  static HostState s;
  return s;
}

// The buffer comes from malloc or calloc, hence free; for an unbacked array it is null, which free
// ignores.
void destroyArray(mxArray_tag* a) {
  std::free(a->data);
  delete a;
}

mxArray* newArray(const ArrayShape& shape) {
  auto* a = new mxArray_tag;
  a->shape = shape;
  // A 2 x 3 single takes 6 * 4 = 24 bytes. Cell and struct have width 0 and so take the empty
  // branch.
  const std::size_t bytes = shape.rows * shape.columns * classWidth(shape.classId);
  // Exactly the element bytes, so ASan flags any read past the array.
  a->data = bytes == 0 ? std::malloc(0) : std::calloc(bytes, 1);
  state().arrays.emplace_back(a, destroyArray);
  return a;
}

using arrayhost::classWidth;

void log(HostOp op, const mxArray* a, int64_t rows = 0, int64_t columns = 0, int64_t flag = 0) {
  state().calls.push_back(HostCall{op, a, rows, columns, flag});
}

// What the exception unwinding throws; the error itself is in the state.
struct RaisedError {};

// Takes plain C strings: the longjmp below skips every destructor between here
// and callEntry, so nothing on this path may own memory.
[[noreturn]] void raise(const char* id, const char* message) {
  HostState& s = state();
  // Copied into the state before unwinding, because the caller's message buffer is gone once its
  // frame is left.
  s.errorRaised = true;
  s.errorId = id;
  s.errorMessage = message;
  // With no call running there is no frame to unwind to, in either mode, so the process stops
  // here.
  if (s.errorTarget == nullptr) {
    std::fprintf(stderr, "embedded host: error outside a call: %s\n", message);
    std::abort();
  }
  if (s.unwinding == Unwinding::Exception) throw RaisedError{};
  // The 1 makes setjmp in callEntry return nonzero, which skips the entry point instead of running
  // it again.
  std::longjmp(*s.errorTarget, 1);
}

}  // namespace

// Surplus values are ignored, and missing ones stay at the zeros newArray allocated. A sparse
// double takes no values.
mxArray* makeArray(const ArrayShape& shape, const std::vector<double>& values) {
  mxArray* a = newArray(shape);
  if (shape.classId == ClassId::Double && !shape.sparse) {
    const std::size_t n = shape.rows * shape.columns;
    double* d = static_cast<double*>(a->data);
    for (std::size_t i = 0; i < n && i < values.size(); ++i) d[i] = values[i];
  }
  return a;
}

mxArray* makeDouble(std::size_t rows, std::size_t columns, const std::vector<double>& values) {
  ArrayShape shape;
  shape.rows = rows;
  shape.columns = columns;
  return makeArray(shape, values);
}

mxArray* makeRow(const std::vector<double>& values) { return makeDouble(1, values.size(), values); }

namespace {

// An array of the given dimensions (trailing ones of 1 dropped, at least two), its class's buffer unfilled.
mxArray* arrayOfDimensions(const std::vector<std::size_t>& dimensions, ClassId classId,
                           const std::vector<double>& values) {
  // Counts the dimensions left once trailing ones are dropped: {2, 3, 1, 1} goes from 4 to 2,
  // while {4, 1} stays at 2.
  std::size_t count = dimensions.size();
  while (count > 2 && dimensions[count - 1] == 1) --count;
  ArrayShape shape;
  shape.classId = classId;
  shape.rows = dimensions.empty() ? 0 : dimensions[0];
  shape.columns = 1;
  // Runs over the full list, as the dropped ones multiply by 1: {2, 3, 4} gives 2 rows and 12
  // columns.
  for (std::size_t i = 1; i < dimensions.size(); ++i) shape.columns *= dimensions[i];
  shape.dimensionCount = count < 2 ? 2 : count;
  mxArray* a = makeArray(shape, values);
  // A single dimension is padded with 1, so {5} is recorded as 5 x 1.
  for (std::size_t i = 0; i < shape.dimensionCount; ++i)
    a->dimensions.push_back(static_cast<int>(i < dimensions.size() ? dimensions[i] : 1));
  return a;
}

}  // namespace

mxArray* makeDoubleOfDimensions(const std::vector<std::size_t>& dimensions, const std::vector<double>& values) {
  return arrayOfDimensions(dimensions, ClassId::Double, values);
}

mxArray* makeOfClass(ClassId classId, const std::vector<std::size_t>& dimensions, const std::vector<double>& values) {
  mxArray* a = arrayOfDimensions(dimensions, classId, values);
  const std::size_t n = a->shape.rows * a->shape.columns;
  for (std::size_t i = 0; i < n && i < values.size(); ++i) {
    // Conversion to an integer class cuts the fraction: 3.7 stored as Uint8 reads back as 3.
    const double v = values[i];
    switch (classId) {
      case ClassId::Single: static_cast<float*>(a->data)[i] = static_cast<float>(v); break;
      case ClassId::Uint8: static_cast<uint8_t*>(a->data)[i] = static_cast<uint8_t>(v); break;
      case ClassId::Int16: static_cast<int16_t*>(a->data)[i] = static_cast<int16_t>(v); break;
      case ClassId::Uint16: static_cast<uint16_t*>(a->data)[i] = static_cast<uint16_t>(v); break;
      case ClassId::Int32: static_cast<int32_t*>(a->data)[i] = static_cast<int32_t>(v); break;
      case ClassId::Int8: static_cast<int8_t*>(a->data)[i] = static_cast<int8_t>(v); break;
      // Doubles were already copied by makeArray; other classes that land here take no values.
      default: break;
    }
  }
  return a;
}

// Each class read here fits in a double exactly, so the widening loses nothing.
std::vector<double> arrayValuesOfClass(const mxArray* a) {
  const std::size_t n = a->shape.rows * a->shape.columns;
  std::vector<double> values(n);
  for (std::size_t i = 0; i < n; ++i) {
    switch (a->shape.classId) {
      case ClassId::Double: values[i] = static_cast<const double*>(a->data)[i]; break;
      case ClassId::Single: values[i] = static_cast<const float*>(a->data)[i]; break;
      case ClassId::Uint8: values[i] = static_cast<const uint8_t*>(a->data)[i]; break;
      case ClassId::Int16: values[i] = static_cast<const int16_t*>(a->data)[i]; break;
      case ClassId::Uint16: values[i] = static_cast<const uint16_t*>(a->data)[i]; break;
      default: values[i] = 0.0; break;
    }
  }
  return values;
}

ClassId arrayClass(const mxArray* a) { return a->shape.classId; }

// Stores exactly 0 or 1, since mxGetLogicals hands the bytes out as bool. Missing values become
// false, and NaN counts as true because it differs from 0.
mxArray* makeLogicalOfDimensions(const std::vector<std::size_t>& dimensions, const std::vector<double>& values) {
  mxArray* a = arrayOfDimensions(dimensions, ClassId::Logical, {});
  unsigned char* flags = static_cast<unsigned char*>(a->data);
  for (std::size_t i = 0; i < a->shape.rows * a->shape.columns; ++i)
    flags[i] = i < values.size() && values[i] != 0.0;
  return a;
}

mxArray* makeLogical(bool value) {
  ArrayShape shape;
  shape.classId = ClassId::Logical;
  shape.rows = 1;
  shape.columns = 1;
  mxArray* a = newArray(shape);
  *static_cast<unsigned char*>(a->data) = value ? 1 : 0;
  return a;
}

// The characters go into the record's text, where mxGetString_700 reads them; the data buffer, 2
// bytes per character, stays zeroed.
mxArray* makeString(const std::string& text) {
  ArrayShape shape;
  shape.classId = ClassId::Char;
  shape.rows = 1;
  shape.columns = text.size();
  mxArray* a = makeArray(shape);
  a->text = text;
  return a;
}

std::vector<std::size_t> arrayDimensions(const mxArray* a) {
  if (a->dimensions.empty()) return {a->shape.rows, a->shape.columns};
  return std::vector<std::size_t>(a->dimensions.begin(), a->dimensions.end());
}

// Bypasses newArray so that no size is ever allocated, yet registers the record so that resetHost
// still frees it.
mxArray* makeUnbackedDouble(std::size_t rows, std::size_t columns) {
  auto* a = new mxArray_tag;
  a->shape.rows = rows;
  a->shape.columns = columns;
  state().arrays.emplace_back(a, destroyArray);
  return a;
}

// Also invalidates the outputs of earlier CallResults, which the host owns. The creation limit,
// unwinding mode and registered exit function survive.
void resetHost() {
  state().arrays.clear();
  state().calls.clear();
  state().warnings.clear();
}

void setCreationLimit(std::size_t bytes) { state().creationLimit = bytes; }

// A reference to the live log, which later calls extend and resetHost empties; coreHostCalls
// returns a copy instead.
const std::vector<HostCall>& hostCalls() { return state().calls; }

std::vector<HostCall> coreHostCalls() {
  std::vector<HostCall> core;
  for (const HostCall& c : state().calls) {
    if (c.op == HostOp::GetPr || c.op == HostOp::GetM || c.op == HostOp::GetN || c.op == HostOp::Create)
      core.push_back(c);
  }
  return core;
}

const std::vector<HostWarning>& hostWarnings() { return state().warnings; }

// Reads the buffer as doubles without looking at the class, so it needs a Double array with its
// elements present; arrayValuesOfClass reads the narrower classes.
std::vector<double> arrayValues(const mxArray* a) {
  const std::size_t n = a->shape.rows * a->shape.columns;
  const double* d = static_cast<const double*>(a->data);
  return std::vector<double>(d, d + n);
}

std::size_t arrayRows(const mxArray* a) { return a->shape.rows; }
std::size_t arrayColumns(const mxArray* a) { return a->shape.columns; }

// Clearing the slot means one registration is handed out at most once.
ExitFunction takeExitFunction() {
  ExitFunction f = state().exitFunction;
  state().exitFunction = nullptr;
  return f;
}

CallResult callEntry(EntryFunction entry, int nlhs, const std::vector<const mxArray*>& inputs) {
  HostState& s = state();
  // Room for at least one output, as hosts always provide.
  std::vector<mxArray*> outputs(nlhs > 0 ? static_cast<std::size_t>(nlhs) : 1, nullptr);
  // A copy, because the entry point takes a mutable array of pointers and inputs is const.
  std::vector<const mxArray*> in(inputs);
  s.errorRaised = false;
  s.errorId.clear();
  s.errorMessage.clear();
  // Lives in this frame, so a jump to it is valid only until this function returns. outputs and in
  // are built before setjmp and not reassigned after it, which keeps their values defined after a
  // longjmp; a plain local changed in between would lose that guarantee.
  std::jmp_buf target;
  s.errorTarget = &target;
  if (s.unwinding == Unwinding::Exception) {
    try {
      entry(nlhs, outputs.data(), static_cast<int>(in.size()), in.data());
    } catch (const RaisedError&) {
    }
  } else if (setjmp(target) == 0) {
    entry(nlhs, outputs.data(), static_cast<int>(in.size()), in.data());
  }
  // Disarmed before target dies, so a later error outside a call aborts with a message rather than
  // jumping into a dead frame.
  s.errorTarget = nullptr;
  CallResult result;
  // Success and both kinds of unwinding all arrive here, so the flag set by raise is what tells
  // them apart.
  result.failed = s.errorRaised;
  result.identifier = s.errorId;
  result.message = s.errorMessage;
  // The spare slot was offered to the entry point but is not reported; an array stored in it
  // remains the host's until resetHost.
  if (nlhs <= 0) outputs.clear();
  result.outputs = outputs;
  return result;
}

// Change it only between calls: callEntry picks its way of catching at the start, and raise reads
// the mode again when the error comes.
void setUnwinding(Unwinding unwinding) { state().unwinding = unwinding; }

}  // namespace nlstack::embedded

namespace nlstack::arrayhost {

void noteHostCall(HostOp op, const mxArray* a) { embedded::log(op, a); }

mxArray* createHostMatrix(int rows, int columns, int complexFlag) {
  // A refused creation is logged with a null array, and before the raise, since nothing after the
  // raise runs.
  if (rows < 0 || columns < 0 || complexFlag != 0) {
    embedded::log(HostOp::Create, nullptr, rows, columns, complexFlag);
    embedded::raise("embedded:badCreate", "mxCreateDoubleMatrix_700: negative size or complex flag");
  }
  // Like a real host out of memory: an error, not a crash. Both sizes are
  // below 2^31, so the element count cannot overflow.
  const std::size_t elements = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
  // 8 is the width of a double. The default limit allows 134217728 elements, so 16384 x 8192 just
  // passes and one more column is refused.
  if (elements > embedded::state().creationLimit / 8) {
    embedded::log(HostOp::Create, nullptr, rows, columns, complexFlag);
    embedded::raise("embedded:outOfMemory", "mxCreateDoubleMatrix_700: out of memory");
  }
  ArrayShape shape;
  shape.rows = static_cast<std::size_t>(rows);
  shape.columns = static_cast<std::size_t>(columns);
  mxArray* a = embedded::newArray(shape);
  embedded::log(HostOp::Create, a, rows, columns, complexFlag);
  return a;
}

mxArray* createHostArray(int dimensionCount, const int* dimensions, int classId, int complexFlag) {
  int64_t rows = dimensionCount > 0 ? dimensions[0] : 0, columns = 1;
  ClassId created = ClassId::Double;
  // If the class number is unknown, created keeps its initial Double, which goes unused because
  // bad leads to the raise.
  bool bad = dimensionCount < 2 || !classOfNumber(classId, &created) || complexFlag != 0;
  for (int i = 0; i < dimensionCount; ++i) bad = bad || dimensions[i] < 0;
  // Multiplied only once every check has passed, so a refused call is logged with columns still at
  // 1.
  for (int i = 1; i < dimensionCount && !bad; ++i) columns *= dimensions[i];
  if (bad) {
    embedded::log(HostOp::Create, nullptr, rows, columns, complexFlag);
    embedded::raise("embedded:badCreate", "mxCreateNumericArray_700: bad dimensions, class or flag");
  }
  // The limit is divided by the class's width: by default 1073741824 uint8 elements fit, but only
  // 134217728 doubles. The width is nonzero for every class classOfNumber yields.
  if (static_cast<double>(rows) * static_cast<double>(columns) >
      static_cast<double>(embedded::state().creationLimit / classWidth(created))) {
    embedded::log(HostOp::Create, nullptr, rows, columns, complexFlag);
    embedded::raise("embedded:outOfMemory", "mxCreateNumericArray_700: out of memory");
  }
  int count = dimensionCount;
  while (count > 2 && dimensions[count - 1] == 1) --count;
  ArrayShape shape;
  shape.classId = created;
  shape.rows = static_cast<std::size_t>(rows);
  shape.columns = static_cast<std::size_t>(columns);
  shape.dimensionCount = static_cast<std::size_t>(count);
  mxArray* a = embedded::newArray(shape);
  // Copies the kept dimensions, so {3, 4, 1} is stored as 3, 4 and the caller's list may go away.
  a->dimensions.assign(dimensions, dimensions + count);
  embedded::log(HostOp::Create, a, rows, columns, complexFlag);
  return a;
}

void raiseHostError(const char* identifier, const char* message) { embedded::raise(identifier, message); }

void raiseHostWarning(const char* identifier, const char* message) {
  // Only recorded: control returns to the module, and callEntry does not count it as a failure.
  embedded::state().warnings.push_back({identifier, message});
}

}  // namespace nlstack::arrayhost

// The embedded host's own: the tests run the function a module registers
// as a host would when it clears the module.
extern "C" int mexAtExit(void (*function)(void)) {
  // There is one slot, so a later registration replaces an earlier one.
  nlstack::embedded::state().exitFunction = function;
  return 0;
}
