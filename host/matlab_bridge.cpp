// MATLAB's libmx exports the size-dependent calls under versioned names only:
// built with -R2017b (64-bit sizes, separate complex data) a MEX file's
// mxGetNumberOfDimensions is mxGetNumberOfDimensions_730, its
// mxCreateDoubleMatrix mxCreateDoubleMatrix_730, and so on for
// mxGetString, mxGetDimensions and mxCreateNumericArray. This file maps the names
// the modules call onto those; it is compiled into the MATLAB builds only,
// which pass -R2017b. Every other name the modules call is exported as it is.
#include <cstdint>
#include <vector>

#include "host/dimension_list.h"
#include "host/mex_api.h"


extern "C" {

std::size_t mxGetNumberOfDimensions_730(const mxArray* array);
// complexity: 0 = mxREAL.
mxArray* mxCreateDoubleMatrix_730(std::size_t rows, std::size_t columns, int complexity);
int mxGetString_730(const mxArray* array, char* text, std::size_t length);
const std::size_t* mxGetDimensions_730(const mxArray* array);
// classId 6 = mxDOUBLE_CLASS.
mxArray* mxCreateNumericArray_730(std::size_t count, const std::size_t* dimensions, int classId, int complexity);

std::size_t mxGetNumberOfDimensions(const mxArray* array) { return mxGetNumberOfDimensions_730(array); }

// The modules never pass a negative count (their checks come first).
mxArray* mxCreateDoubleMatrix_700(int rows, int columns, int complexFlag) {
  return mxCreateDoubleMatrix_730(static_cast<std::size_t>(rows), static_cast<std::size_t>(columns),
                                  complexFlag != 0 ? 1 : 0);
}

int mxGetString_700(const mxArray* array, char* text, int length) {
  return mxGetString_730(array, text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// The dimensions as ints, valid until the calling thread's next call (every
// call runs on MATLAB's thread). nlmeans refuses any size beyond 32 bits
// before it asks.
const int* mxGetDimensions_700(const mxArray* array) {
  const std::size_t count = mxGetNumberOfDimensions_730(array);
  const std::size_t* own = mxGetDimensions_730(array);
  const int* dimensions = nlstack::dimensionsAsInts(own, count);
  if (dimensions == nullptr) mexErrMsgIdAndTxt("nlstack:outOfMemory", "Out of memory for the image's dimensions");
  return dimensions;
}

mxArray* mxCreateNumericArray_700(int count, const int* dimensions, int classId, int complexFlag) {
  std::vector<std::size_t> own(dimensions, dimensions + (count > 0 ? count : 0));
  return mxCreateNumericArray_730(own.size(), own.data(), classId, complexFlag != 0 ? 1 : 0);
}

}  // extern "C"
