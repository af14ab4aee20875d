// The MEX calls of the modules answered over plain array records (a shape,
// a class and a data pointer), written once for every host built on them:
// the embedded test host and the Python host. Each of those supplies the
// four operations below, which are where they differ: what a call leaves in
// a log, how a matrix is created and owned, and how an error or a warning
// reaches its caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/mex_api.h"

namespace nlstack::arrayhost {

enum class ClassId { Double, Single, Int32, Int8, Logical, Char, Cell, Struct, Uint8, Int16, Uint16 };

// Every MEX call, for a host that logs them.
enum class HostOp {
  GetPr,
  GetM,
  GetN,
  Create,
  ErrMsg,
  WarnMsg,
  GetNumberOfElements,
  GetNumberOfDimensions,
  IsDouble,
  IsComplex,
  IsSparse,
  IsChar,
  GetString,
  GetDimensions,
  IsLogicalScalar,
  IsLogical,
  GetLogicals,
  GetClassId,
  GetData
};

struct ArrayShape {
  ClassId classId = ClassId::Double;
  std::size_t rows = 0;
  std::size_t columns = 0;
  bool complex = false;
  bool sparse = false;
  // More than 2 for an N-D array, whose columns then count every dimension
  // after the first (as mxGetN does).
  std::size_t dimensionCount = 2;
};

// Bytes per element of a class; 0 for cell and struct, which have no data.
std::size_t classWidth(ClassId id);
// The host's class number (mxGetClassID) of a class, and the class of a
// number a module may create (double, single, uint8, int16, uint16); false
// for any other number.
int classNumber(ClassId id);
bool classOfNumber(int number, ClassId* id);

// Supplied by the host linked with this layer.
void noteHostCall(HostOp op, const mxArray* array);
// mxCreateDoubleMatrix_700: a zero-filled matrix, or an error through
// raiseHostError (bad arguments, out of memory).
mxArray* createHostMatrix(int rows, int columns, int complexFlag);
// mxCreateNumericArray_700: a zero-filled real array of a class
// classOfNumber knows, of every given dimension (trailing ones after the second dropped), or an error.
mxArray* createHostArray(int dimensionCount, const int* dimensions, int classId, int complexFlag);
// Never returns: unwinds to the host's caller (longjmp or exception), so it
// is handed plain C strings that live in the raising call's frame.
[[noreturn]] void raiseHostError(const char* identifier, const char* message);
// May raise instead, when the host's caller made the warning an error.
void raiseHostWarning(const char* identifier, const char* message);

}  // namespace nlstack::arrayhost

struct mxArray_tag {
  nlstack::arrayhost::ArrayShape shape;
  void* data = nullptr;  // exactly the element count times the class width
  std::vector<int> dimensions;  // every dimension, when it has more than two
  std::string text;             // a char array's characters
};
