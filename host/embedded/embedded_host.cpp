#include "host/embedded/embedded_host.h"

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

struct mxArray_tag {
  nlstack::embedded::ArrayShape shape;
  void* data = nullptr;  // exactly the element count times the class width
  std::vector<int> dimensions;  // every dimension, when it has more than two
  std::string text;             // a char array's characters
};

namespace nlstack::embedded {
namespace {

struct HostState {
  std::vector<std::unique_ptr<mxArray_tag, void (*)(mxArray_tag*)>> arrays;
  std::vector<HostCall> calls;
  std::vector<HostWarning> warnings;
  std::jmp_buf* errorTarget = nullptr;
  bool errorRaised = false;
  std::string errorId;
  std::string errorMessage;
  std::size_t creationLimit = std::size_t{1} << 30;
};

HostState& state() {
  static HostState s;
  return s;
}

void destroyArray(mxArray_tag* a) {
  std::free(a->data);
  delete a;
}

std::size_t classWidth(ClassId id) {
  switch (id) {
    case ClassId::Double: return 8;
    case ClassId::Single: return 4;
    case ClassId::Int32: return 4;
    case ClassId::Int8: return 1;
    case ClassId::Logical: return 1;
    case ClassId::Char: return 2;
    case ClassId::Cell:
    case ClassId::Struct: return 0;
  }
  return 0;
}

mxArray* newArray(const ArrayShape& shape) {
  auto* a = new mxArray_tag;
  a->shape = shape;
  const std::size_t bytes = shape.rows * shape.columns * classWidth(shape.classId);
  // Exactly the element bytes, so ASan flags any read past the array.
  a->data = bytes == 0 ? std::malloc(0) : std::calloc(bytes, 1);
  state().arrays.emplace_back(a, destroyArray);
  return a;
}

void log(HostOp op, const mxArray* a, int64_t rows = 0, int64_t columns = 0, int64_t flag = 0) {
  state().calls.push_back(HostCall{op, a, rows, columns, flag});
}

// Takes plain C strings: the longjmp below skips every destructor between here
// and callEntry, so nothing on this path may own memory.
[[noreturn]] void raise(const char* id, const char* message) {
  HostState& s = state();
  s.errorRaised = true;
  s.errorId = id;
  s.errorMessage = message;
  if (s.errorTarget == nullptr) {
    std::fprintf(stderr, "embedded host: error outside a call: %s\n", message);
    std::abort();
  }
  std::longjmp(*s.errorTarget, 1);
}

}  // namespace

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

mxArray* makeDoubleOfDimensions(const std::vector<std::size_t>& dimensions, const std::vector<double>& values) {
  std::size_t count = dimensions.size();
  while (count > 2 && dimensions[count - 1] == 1) --count;
  ArrayShape shape;
  shape.rows = dimensions.empty() ? 0 : dimensions[0];
  shape.columns = 1;
  for (std::size_t i = 1; i < dimensions.size(); ++i) shape.columns *= dimensions[i];
  shape.dimensionCount = count < 2 ? 2 : count;
  mxArray* a = makeArray(shape, values);
  for (std::size_t i = 0; i < shape.dimensionCount; ++i)
    a->dimensions.push_back(static_cast<int>(i < dimensions.size() ? dimensions[i] : 1));
  return a;
}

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

mxArray* makeUnbackedDouble(std::size_t rows, std::size_t columns) {
  auto* a = new mxArray_tag;
  a->shape.rows = rows;
  a->shape.columns = columns;
  state().arrays.emplace_back(a, destroyArray);
  return a;
}

void resetHost() {
  state().arrays.clear();
  state().calls.clear();
  state().warnings.clear();
}

void setCreationLimit(std::size_t bytes) { state().creationLimit = bytes; }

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

std::vector<double> arrayValues(const mxArray* a) {
  const std::size_t n = a->shape.rows * a->shape.columns;
  const double* d = static_cast<const double*>(a->data);
  return std::vector<double>(d, d + n);
}

std::size_t arrayRows(const mxArray* a) { return a->shape.rows; }
std::size_t arrayColumns(const mxArray* a) { return a->shape.columns; }

CallResult callEntry(EntryFunction entry, int nlhs, const std::vector<const mxArray*>& inputs) {
  HostState& s = state();
  // Room for at least one output, as hosts always provide.
  std::vector<mxArray*> outputs(nlhs > 0 ? static_cast<std::size_t>(nlhs) : 1, nullptr);
  std::vector<const mxArray*> in(inputs);
  s.errorRaised = false;
  s.errorId.clear();
  s.errorMessage.clear();
  std::jmp_buf target;
  s.errorTarget = &target;
  if (setjmp(target) == 0) {
    entry(nlhs, outputs.data(), static_cast<int>(in.size()), in.data());
  }
  s.errorTarget = nullptr;
  CallResult result;
  result.failed = s.errorRaised;
  result.identifier = s.errorId;
  result.message = s.errorMessage;
  if (nlhs <= 0) outputs.clear();
  result.outputs = outputs;
  return result;
}

}  // namespace nlstack::embedded

using nlstack::embedded::ClassId;
using nlstack::embedded::HostOp;

extern "C" {

double* mxGetPr(const mxArray* a) {
  nlstack::embedded::log(HostOp::GetPr, a);
  if (a->shape.classId == ClassId::Cell || a->shape.classId == ClassId::Struct) return nullptr;
  return static_cast<double*>(a->data);
}

std::size_t mxGetM(const mxArray* a) {
  nlstack::embedded::log(HostOp::GetM, a);
  return a->shape.rows;
}

std::size_t mxGetN(const mxArray* a) {
  nlstack::embedded::log(HostOp::GetN, a);
  return a->shape.columns;
}

mxArray* mxCreateDoubleMatrix_700(int rows, int columns, int complexFlag) {
  if (rows < 0 || columns < 0 || complexFlag != 0) {
    nlstack::embedded::log(HostOp::Create, nullptr, rows, columns, complexFlag);
    nlstack::embedded::raise("embedded:badCreate", "mxCreateDoubleMatrix_700: negative size or complex flag");
  }
  // Like a real host out of memory: an error, not a crash. Both sizes are
  // below 2^31, so the element count cannot overflow.
  const std::size_t elements = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
  if (elements > nlstack::embedded::state().creationLimit / 8) {
    nlstack::embedded::log(HostOp::Create, nullptr, rows, columns, complexFlag);
    nlstack::embedded::raise("embedded:outOfMemory", "mxCreateDoubleMatrix_700: out of memory");
  }
  nlstack::embedded::ArrayShape shape;
  shape.rows = static_cast<std::size_t>(rows);
  shape.columns = static_cast<std::size_t>(columns);
  mxArray* a = nlstack::embedded::newArray(shape);
  nlstack::embedded::log(HostOp::Create, a, rows, columns, complexFlag);
  return a;
}

void mexErrMsgTxt(const char* message) {
  nlstack::embedded::log(HostOp::ErrMsg, nullptr);
  nlstack::embedded::raise("", message);
}

void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...) {
  nlstack::embedded::log(HostOp::ErrMsg, nullptr);
  char buffer[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  nlstack::embedded::raise(identifier, buffer);
}

void mexWarnMsgIdAndTxt(const char* identifier, const char* format, ...) {
  nlstack::embedded::log(HostOp::WarnMsg, nullptr);
  char buffer[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  nlstack::embedded::state().warnings.push_back({identifier, buffer});
}

std::size_t mxGetNumberOfDimensions(const mxArray* a) {
  nlstack::embedded::log(HostOp::GetNumberOfDimensions, a);
  return a->shape.dimensionCount;
}

std::size_t mxGetNumberOfElements(const mxArray* a) {
  nlstack::embedded::log(HostOp::GetNumberOfElements, a);
  return a->shape.rows * a->shape.columns;
}

bool mxIsDouble(const mxArray* a) {
  nlstack::embedded::log(HostOp::IsDouble, a);
  return a->shape.classId == ClassId::Double;
}

bool mxIsComplex(const mxArray* a) {
  nlstack::embedded::log(HostOp::IsComplex, a);
  return a->shape.complex;
}

bool mxIsSparse(const mxArray* a) {
  nlstack::embedded::log(HostOp::IsSparse, a);
  return a->shape.sparse;
}

bool mxIsChar(const mxArray* a) {
  nlstack::embedded::log(HostOp::IsChar, a);
  return a->shape.classId == ClassId::Char;
}

int mxGetString_700(const mxArray* a, char* text, int length) {
  nlstack::embedded::log(HostOp::GetString, a);
  if (a->shape.classId != ClassId::Char || length <= 0) return 1;
  const std::size_t kept = a->text.size() < static_cast<std::size_t>(length - 1) ? a->text.size()
                                                                                 : static_cast<std::size_t>(length - 1);
  std::memcpy(text, a->text.data(), kept);
  text[kept] = '\0';
  return kept == a->text.size() ? 0 : 1;
}

const int* mxGetDimensions_700(const mxArray* a) {
  nlstack::embedded::log(HostOp::GetDimensions, a);
  auto* own = const_cast<mxArray*>(a);
  if (own->dimensions.empty())
    own->dimensions = {static_cast<int>(a->shape.rows), static_cast<int>(a->shape.columns)};
  return own->dimensions.data();
}

mxArray* mxCreateNumericArray_700(int dimensionCount, const int* dimensions, int classId, int complexFlag) {
  int64_t rows = dimensionCount > 0 ? dimensions[0] : 0, columns = 1;
  bool bad = dimensionCount < 2 || classId != 6 || complexFlag != 0;
  for (int i = 0; i < dimensionCount; ++i) bad = bad || dimensions[i] < 0;
  for (int i = 1; i < dimensionCount && !bad; ++i) columns *= dimensions[i];
  if (bad) {
    nlstack::embedded::log(HostOp::Create, nullptr, rows, columns, complexFlag);
    nlstack::embedded::raise("embedded:badCreate", "mxCreateNumericArray_700: bad dimensions, class or flag");
  }
  if (static_cast<double>(rows) * static_cast<double>(columns) > nlstack::embedded::state().creationLimit / 8) {
    nlstack::embedded::log(HostOp::Create, nullptr, rows, columns, complexFlag);
    nlstack::embedded::raise("embedded:outOfMemory", "mxCreateNumericArray_700: out of memory");
  }
  int count = dimensionCount;
  while (count > 2 && dimensions[count - 1] == 1) --count;
  nlstack::embedded::ArrayShape shape;
  shape.rows = static_cast<std::size_t>(rows);
  shape.columns = static_cast<std::size_t>(columns);
  shape.dimensionCount = static_cast<std::size_t>(count);
  mxArray* a = nlstack::embedded::newArray(shape);
  a->dimensions.assign(dimensions, dimensions + count);
  nlstack::embedded::log(HostOp::Create, a, rows, columns, complexFlag);
  return a;
}

}  // extern "C"
