/*
 * Answers the MEX calls by reading fields of the mxArray record, so a query does no more than
 * report itself through noteHostCall and return a value taken from the shape, data or text.
 * Creation, errors and warnings are handed to the functions the linked host supplies. The class
 * helpers at the top translate between ClassId, element widths and the class numbers modules see,
 * and hosts use them too when they size or create an array.
 */
#include "host/arrays/array_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace nlstack::arrayhost {

std::size_t classWidth(ClassId id) {
  switch (id) {
    case ClassId::Double: return 8;
    case ClassId::Single: return 4;
    case ClassId::Int32: return 4;
    case ClassId::Int8: return 1;
    case ClassId::Logical: return 1;
    case ClassId::Char: return 2;
    case ClassId::Uint8: return 1;
    case ClassId::Int16:
    case ClassId::Uint16: return 2;
    case ClassId::Cell:
    case ClassId::Struct: return 0;
  }
  // Reached only by a value that is none of the enumerators, since the switch names every one.
  return 0;
}

// The numbers do not follow the enum's order (Double comes first there but is 6 here), so a cast
// cannot replace this table.
int classNumber(ClassId id) {
  switch (id) {
    case ClassId::Cell: return 1;
    case ClassId::Struct: return 2;
    case ClassId::Logical: return 3;
    case ClassId::Char: return 4;
    case ClassId::Double: return 6;
    case ClassId::Single: return 7;
    case ClassId::Int8: return 8;
    case ClassId::Uint8: return 9;
    case ClassId::Int16: return 10;
    case ClassId::Uint16: return 11;
    case ClassId::Int32: return 12;
  }
  return 0;
}

// Searches by running classNumber over the creatable classes, which keeps the two directions in
// step: 9 passes over Double (6) and Single (7) and stops at Uint8. Int32's 12 is refused, as it
// is not in the list. On false, *id is left untouched.
bool classOfNumber(int number, ClassId* id) {
  const ClassId creatable[] = {ClassId::Double, ClassId::Single, ClassId::Uint8, ClassId::Int16, ClassId::Uint16};
  for (ClassId c : creatable) {
    if (classNumber(c) != number) continue;
    *id = c;
    return true;
  }
  return false;
}

}  // namespace nlstack::arrayhost

using nlstack::arrayhost::ClassId;
using nlstack::arrayhost::HostOp;
using nlstack::arrayhost::noteHostCall;

extern "C" {

// Every class but cell and struct gets its buffer back as double*, whatever its element width, so
// a caller must check the class before it reads elements.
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

// Not noted here: the host logs a creation itself, because only it knows the resulting array.
mxArray* mxCreateDoubleMatrix_700(int rows, int columns, int complexFlag) {
  return nlstack::arrayhost::createHostMatrix(rows, columns, complexFlag);
}

void mexErrMsgTxt(const char* message) {
  noteHostCall(HostOp::ErrMsg, nullptr);
  nlstack::arrayhost::raiseHostError("", message);
}

void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...) {
  noteHostCall(HostOp::ErrMsg, nullptr);
  // Holds 2047 characters and the terminator; vsnprintf cuts a longer message.
  char buffer[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  // Must come before the raise, which never returns to this frame.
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

// Holds for N-D arrays too, because columns already folds the later dimensions: 2 x 3 x 4 is 2
// rows by 12 columns, 24 elements.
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

bool mxIsChar(const mxArray* a) {
  noteHostCall(HostOp::IsChar, a);
  return a->shape.classId == ClassId::Char;
}

int mxGetString_700(const mxArray* a, char* text, int length) {
  noteHostCall(HostOp::GetString, a);
  // The length test has to precede the subtraction below: a length of 0 would turn into a huge
  // size_t and lift the bound on the copy.
  if (a->shape.classId != ClassId::Char || length <= 0) return 1;
  const std::size_t kept = a->text.size() < static_cast<std::size_t>(length - 1) ? a->text.size()
                                                                                 : static_cast<std::size_t>(length - 1);
  std::memcpy(text, a->text.data(), kept);
  text[kept] = '\0';
  // 0 means the whole text fitted. "linear" with length 7 keeps 6 characters and gives 0; with
  // length 4 it keeps "lin" and gives 1.
  return kept == a->text.size() ? 0 : 1;
}

// A matrix's record keeps no dimension list: it is made here, once.
const int* mxGetDimensions_700(const mxArray* a) {
  noteHostCall(HostOp::GetDimensions, a);
  auto* own = const_cast<mxArray*>(a);
  // Cached in the record despite the const, so repeated calls return the same pointer, valid while
  // the record lives and its list is unchanged.
  if (own->dimensions.empty()) own->dimensions = {static_cast<int>(a->shape.rows), static_cast<int>(a->shape.columns)};
  return own->dimensions.data();
}

mxArray* mxCreateNumericArray_700(int dimensionCount, const int* dimensions, int classId, int complexFlag) {
  return nlstack::arrayhost::createHostArray(dimensionCount, dimensions, classId, complexFlag);
}

int mxGetClassID(const mxArray* a) {
  noteHostCall(HostOp::GetClassId, a);
  return nlstack::arrayhost::classNumber(a->shape.classId);
}

void* mxGetData(const mxArray* a) {
  noteHostCall(HostOp::GetData, a);
  return a->data;
}

bool mxIsLogicalScalar(const mxArray* a) {
  noteHostCall(HostOp::IsLogicalScalar, a);
  return a->shape.classId == ClassId::Logical && a->shape.rows * a->shape.columns == 1;
}

// The byte is read only after the class and count tests, as an empty logical has none. It logs the
// same operation as mxIsLogicalScalar, so a log cannot tell the two apart.
bool mxIsLogicalScalarTrue(const mxArray* a) {
  noteHostCall(HostOp::IsLogicalScalar, a);
  return a->shape.classId == ClassId::Logical && a->shape.rows * a->shape.columns == 1 &&
         *static_cast<const unsigned char*>(a->data) != 0;
}

bool mxIsLogical(const mxArray* a) {
  noteHostCall(HostOp::IsLogical, a);
  return a->shape.classId == ClassId::Logical;
}

bool* mxGetLogicals(const mxArray* a) {
  noteHostCall(HostOp::GetLogicals, a);
  return a->shape.classId == ClassId::Logical ? static_cast<bool*>(a->data) : nullptr;
}

}  // extern "C"
