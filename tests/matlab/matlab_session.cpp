#include "tests/matlab/matlab_session.h"

#include <cstdint>

namespace nlstack::standin {

double* data(const mxArray* array) { return mxGetPr(array); }
std::size_t rows(const mxArray* array) { return mxGetM(array); }
std::size_t columns(const mxArray* array) { return mxGetN(array); }
std::size_t elements(const mxArray* array) { return mxGetNumberOfElements(array); }
std::size_t dimensions(const mxArray* array) { return mxGetNumberOfDimensions(array); }
bool isDouble(const mxArray* array) { return mxIsDouble(array); }
bool isComplex(const mxArray* array) { return mxIsComplex(array); }
bool isSparse(const mxArray* array) { return mxIsSparse(array); }
bool isChar(const mxArray* array) { return mxIsChar(array); }
const std::size_t* dimensionList(const mxArray* array) { return mxGetDimensions(array); }
bool isLogicalScalar(const mxArray* array) { return mxIsLogicalScalar(array); }
bool isLogicalScalarTrue(const mxArray* array) { return mxIsLogicalScalarTrue(array); }
int getString(const mxArray* array, char* buffer, std::size_t length) { return mxGetString(array, buffer, length); }

mxArray* createDouble(std::size_t rows, std::size_t columns, int complexity) {
  // The embedded host makes 32-bit sizes only, as many as a module ever asks for.
  if (rows > INT32_MAX || columns > INT32_MAX) mexErrMsgIdAndTxt("standin:outOfMemory", "mxCreateDoubleMatrix: out of memory");
  return mxCreateDoubleMatrix_700(static_cast<int>(rows), static_cast<int>(columns), complexity);
}

void raiseError(const char* identifier, const char* message) {
  if (identifier == nullptr) mexErrMsgTxt(message);
  mexErrMsgIdAndTxt(identifier, "%s", message);
  __builtin_unreachable();
}

void warn(const char* identifier, const char* message) { mexWarnMsgIdAndTxt(identifier, "%s", message); }

int atExit(void (*function)(void)) { return mexAtExit(function); }

}  // namespace nlstack::standin
