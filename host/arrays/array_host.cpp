#include "host/arrays/array_host.h"

#include <cstdarg>
#include <cstdio>

namespace nlstack::arrayhost {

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

}  // namespace nlstack::arrayhost

using nlstack::arrayhost::ClassId;
using nlstack::arrayhost::HostOp;
using nlstack::arrayhost::noteHostCall;

extern "C" {

double* mxGetPr(const mxArray* a) {
  noteHostCall(HostOp::GetPr, a);
  if (a->shape.classId == ClassId::Cell || a->shape.classId == ClassId::Struct) return nullptr;
  return static_cast<double*>(a->data);
}

std::size_t mxGetM(const mxArray* a) {
  noteHostCall(HostOp::GetM, a);
  return a->shape.rows;
}

std::size_t mxGetN(const mxArray* a) {
  noteHostCall(HostOp::GetN, a);
  return a->shape.columns;
}

mxArray* mxCreateDoubleMatrix_700(int rows, int columns, int complexFlag) {
  return nlstack::arrayhost::createHostMatrix(rows, columns, complexFlag);
}

void mexErrMsgTxt(const char* message) {
  noteHostCall(HostOp::ErrMsg, nullptr);
  nlstack::arrayhost::raiseHostError("", message);
}

void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...) {
  noteHostCall(HostOp::ErrMsg, nullptr);
  char buffer[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  nlstack::arrayhost::raiseHostError(identifier, buffer);
}

void mexWarnMsgIdAndTxt(const char* identifier, const char* format, ...) {
  noteHostCall(HostOp::WarnMsg, nullptr);
  char buffer[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  nlstack::arrayhost::raiseHostWarning(identifier, buffer);
}

std::size_t mxGetNumberOfDimensions(const mxArray* a) {
  noteHostCall(HostOp::GetNumberOfDimensions, a);
  return a->shape.dimensionCount;
}

std::size_t mxGetNumberOfElements(const mxArray* a) {
  noteHostCall(HostOp::GetNumberOfElements, a);
  return a->shape.rows * a->shape.columns;
}

bool mxIsDouble(const mxArray* a) {
  noteHostCall(HostOp::IsDouble, a);
  return a->shape.classId == ClassId::Double;
}

bool mxIsComplex(const mxArray* a) {
  noteHostCall(HostOp::IsComplex, a);
  return a->shape.complex;
}

bool mxIsSparse(const mxArray* a) {
  noteHostCall(HostOp::IsSparse, a);
  return a->shape.sparse;
}

const std::size_t* mxGetDimensions(const mxArray* a) {
  noteHostCall(HostOp::GetDimensions, a);
  auto* shape = const_cast<nlstack::arrayhost::ArrayShape*>(&a->shape);
  if (shape->dimensionCount <= 2) {
    shape->dimensions[0] = shape->rows;
    shape->dimensions[1] = shape->columns;
  }
  return shape->dimensions;
}

bool mxIsChar(const mxArray* a) {
  noteHostCall(HostOp::IsChar, a);
  return a->shape.classId == ClassId::Char;
}

bool mxIsLogicalScalar(const mxArray* a) {
  noteHostCall(HostOp::IsLogicalScalar, a);
  return a->shape.classId == ClassId::Logical && a->shape.rows * a->shape.columns == 1;
}

bool mxIsLogicalScalarTrue(const mxArray* a) {
  noteHostCall(HostOp::IsLogicalScalar, a);
  return a->shape.classId == ClassId::Logical && a->shape.rows * a->shape.columns == 1 &&
         *static_cast<const unsigned char*>(a->data) != 0;
}

// Char data are 16-bit code units; only those below 128 are copied as they
// are, any other becomes '?' (the options are ASCII words).
int mxGetString(const mxArray* a, char* buffer, std::size_t length) {
  noteHostCall(HostOp::GetString, a);
  if (length == 0) return 1;
  buffer[0] = '\0';
  if (a->shape.classId != ClassId::Char) return 1;
  const std::size_t n = a->shape.rows * a->shape.columns;
  const auto* units = static_cast<const uint16_t*>(a->data);
  std::size_t i = 0;
  for (; i < n && i + 1 < length; ++i) buffer[i] = units[i] < 128 ? static_cast<char>(units[i]) : '?';
  buffer[i] = '\0';
  return i < n ? 1 : 0;
}

}  // extern "C"
