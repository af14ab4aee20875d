// The stand-in libmx: what MATLAB's libmx exports of the calls the modules
// make, under the names a MEX file built with -R2017b binds (libmx.map lists
// them; the size-dependent calls only as their _730 versions, as MATLAB's
// matrix.h renames them), over the embedded host.
#include <cstddef>

#include "tests/matlab/matlab_session.h"

// C linkage keeps each name unmangled, and default visibility keeps it exported even when the rest
// is built hidden. Both are needed, since a module finds these functions by their plain names when
// it is opened.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

STANDIN_EXPORT double* mxGetPr(const mxArray* a) { return nlstack::standin::data(a); }
STANDIN_EXPORT int mxGetClassID(const mxArray* a) { return nlstack::standin::classId(a); }
STANDIN_EXPORT void* mxGetData(const mxArray* a) { return nlstack::standin::numericData(a); }
STANDIN_EXPORT std::size_t mxGetM(const mxArray* a) { return nlstack::standin::rows(a); }
STANDIN_EXPORT std::size_t mxGetN(const mxArray* a) { return nlstack::standin::columns(a); }
STANDIN_EXPORT std::size_t mxGetNumberOfElements(const mxArray* a) { return nlstack::standin::elements(a); }
STANDIN_EXPORT std::size_t mxGetNumberOfDimensions_730(const mxArray* a) { return nlstack::standin::dimensions(a); }
STANDIN_EXPORT bool mxIsDouble(const mxArray* a) { return nlstack::standin::isDouble(a); }
STANDIN_EXPORT bool mxIsComplex(const mxArray* a) { return nlstack::standin::isComplex(a); }
STANDIN_EXPORT bool mxIsSparse(const mxArray* a) { return nlstack::standin::isSparse(a); }
STANDIN_EXPORT bool mxIsChar(const mxArray* a) { return nlstack::standin::isChar(a); }
STANDIN_EXPORT bool mxIsLogicalScalar(const mxArray* a) { return nlstack::standin::isLogicalScalar(a); }
STANDIN_EXPORT bool mxIsLogicalScalarTrue(const mxArray* a) { return nlstack::standin::isLogicalScalarTrue(a); }
STANDIN_EXPORT bool mxIsLogical(const mxArray* a) { return nlstack::standin::isLogical(a); }
STANDIN_EXPORT bool* mxGetLogicals(const mxArray* a) { return nlstack::standin::logicals(a); }
// The length counts the closing zero, so a buffer of 8 takes at most 7 characters; a longer text
// comes back cut, with a nonzero result.
STANDIN_EXPORT int mxGetString_730(const mxArray* a, char* buffer, std::size_t length) {
  return nlstack::standin::text(a, buffer, length);
}
// The list belongs to the session and is overwritten by the calling thread's next call here. A
// caller that compares the dimensions of two arrays has to copy the first list before it asks for
// the second.
STANDIN_EXPORT const std::size_t* mxGetDimensions_730(const mxArray* a) { return nlstack::standin::dimensionList(a); }
// Sizes arrive as size_t, but the session hands the host 32-bit ones: a dimension above INT32_MAX
// raises an error there, and the call does not return.
STANDIN_EXPORT mxArray* mxCreateNumericArray_730(std::size_t count, const std::size_t* dimensions, int classId,
                                                 int complexity) {
  return nlstack::standin::createNumeric(count, dimensions, classId, complexity);
}
STANDIN_EXPORT mxArray* mxCreateDoubleMatrix_730(std::size_t m, std::size_t n, int complexity) {
  return nlstack::standin::createDouble(m, n, complexity);
}
