/*
 * Carries the session's functions over to the embedded host and bridges the one difference between
 * them: sizes are size_t on this side and int on the host's. Queries pass straight through, while
 * text, dimensionList and the two create functions convert or check sizes. A size too large ends
 * in the host's own error call, so it unwinds to the caller like an error a module raises.
 */
#include "tests/matlab/matlab_session.h"

#include <cstdint>
#include <vector>

namespace nlstack::standin {

double* data(const mxArray* array) { return mxGetPr(array); }
int classId(const mxArray* array) { return mxGetClassID(array); }
void* numericData(const mxArray* array) { return mxGetData(array); }
std::size_t rows(const mxArray* array) { return mxGetM(array); }
std::size_t columns(const mxArray* array) { return mxGetN(array); }
std::size_t elements(const mxArray* array) { return mxGetNumberOfElements(array); }
std::size_t dimensions(const mxArray* array) { return mxGetNumberOfDimensions(array); }
bool isDouble(const mxArray* array) { return mxIsDouble(array); }
bool isComplex(const mxArray* array) { return mxIsComplex(array); }
bool isSparse(const mxArray* array) { return mxIsSparse(array); }
bool isLogicalScalar(const mxArray* array) { return mxIsLogicalScalar(array); }
bool isLogicalScalarTrue(const mxArray* array) { return mxIsLogicalScalarTrue(array); }
bool isLogical(const mxArray* array) { return mxIsLogical(array); }
bool* logicals(const mxArray* array) { return mxGetLogicals(array); }
bool isChar(const mxArray* array) { return mxIsChar(array); }

int text(const mxArray* array, char* buffer, std::size_t length) {
  // Clamped before the cast: a length of 2^32 would otherwise narrow to 0 and leave the host no
  // room to write.
  return mxGetString_700(array, buffer, length > INT32_MAX ? INT32_MAX : static_cast<int>(length));
}

// Valid until the calling thread's next call, as a host's own list is
// valid while its array lives; the modules read it at once.
const std::size_t* dimensionList(const mxArray* array) {
  static thread_local std::vector<std::size_t> list;
  const int* own = mxGetDimensions_700(array);
  // Each int is widened on its own, since a packed 32-bit list cannot be read as size_t: for 4 x 5
  // x 3 the first two entries would merge into one.
  list.assign(own, own + mxGetNumberOfDimensions(array));
  return list.data();
}

mxArray* createNumeric(std::size_t dimensionCount, const std::size_t* dimensions, int classId, int complexity) {
  std::vector<int> own;
  for (std::size_t i = 0; i < dimensionCount; ++i) {
    if (dimensions[i] > INT32_MAX) mexErrMsgIdAndTxt("standin:outOfMemory", "mxCreateNumericArray: out of memory");
    own.push_back(static_cast<int>(dimensions[i]));
  }
  return mxCreateNumericArray_700(static_cast<int>(dimensionCount), own.data(), classId, complexity);
}

mxArray* createDouble(std::size_t rows, std::size_t columns, int complexity) {
  // The embedded host makes 32-bit sizes only, as many as a module ever asks for.
  if (rows > INT32_MAX || columns > INT32_MAX) mexErrMsgIdAndTxt("standin:outOfMemory", "mxCreateDoubleMatrix: out of memory");
  return mxCreateDoubleMatrix_700(static_cast<int>(rows), static_cast<int>(columns), complexity);
}

void raiseError(const char* identifier, const char* message) {
  // No else is needed: mexErrMsgTxt does not return, so a null identifier never reaches the next
  // call.
  if (identifier == nullptr) mexErrMsgTxt(message);
  // The message is already formatted, so it goes through %s; a percent sign in it must not be read
  // as a conversion.
  mexErrMsgIdAndTxt(identifier, "%s", message);
  __builtin_unreachable();
}

void warn(const char* identifier, const char* message) { mexWarnMsgIdAndTxt(identifier, "%s", message); }

int atExit(void (*function)(void)) { return mexAtExit(function); }

int hostLibstdcxxRelease() { return _GLIBCXX_RELEASE; }

}  // namespace nlstack::standin
