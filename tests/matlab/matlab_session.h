// The MATLAB process of the stand-in: the embedded host, which the stand-in
// libmx and libmex forward to under MATLAB's names, and which the tests drive
// (host/embedded/embedded_host.h). These functions are the only way in; the
// session exports none of the host's own C names, so a module that calls a
// name MATLAB's libraries lack finds it nowhere in the process.
#pragma once

#include <cstddef>

#include "host/mex_api.h"

namespace nlstack::standin {

double* data(const mxArray* array);
std::size_t rows(const mxArray* array);
std::size_t columns(const mxArray* array);
std::size_t elements(const mxArray* array);
std::size_t dimensions(const mxArray* array);
bool isDouble(const mxArray* array);
bool isComplex(const mxArray* array);
bool isSparse(const mxArray* array);
bool isChar(const mxArray* array);
bool isLogicalScalar(const mxArray* array);
bool isLogicalScalarTrue(const mxArray* array);
bool isLogical(const mxArray* array);
bool* logicals(const mxArray* array);
int classId(const mxArray* array);
void* numericData(const mxArray* array);
// mxGetString_730: at most length - 1 characters and a zero; nonzero when cut.
int text(const mxArray* array, char* buffer, std::size_t length);
// Every dimension, as MATLAB's 64-bit sizes.
const std::size_t* dimensionList(const mxArray* array);
mxArray* createNumeric(std::size_t dimensionCount, const std::size_t* dimensions, int classId, int complexity);
// A real M x N double matrix, or the host's error for a size it cannot make.
mxArray* createDouble(std::size_t rows, std::size_t columns, int complexity);
// identifier null: an error without one (mexErrMsgTxt).
[[noreturn]] void raiseError(const char* identifier, const char* message);
void warn(const char* identifier, const char* message);
int atExit(void (*function)(void));
// The libstdc++ release the host's code runs on (_GLIBCXX_RELEASE): the
// modules' own is newer when the host is built as MATLAB's is, older.
int hostLibstdcxxRelease();

}  // namespace nlstack::standin
