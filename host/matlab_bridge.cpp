// MATLAB's libmx exports the size-dependent calls under versioned names only:
// built with -R2017b (64-bit sizes, separate complex data) a MEX file's
// mxGetNumberOfDimensions is mxGetNumberOfDimensions_730 and its
// mxCreateDoubleMatrix is mxCreateDoubleMatrix_730 (mxGetString and
// mxGetDimensions likewise _730). This file maps the names
// the modules call onto those; it is compiled into the MATLAB builds only,
// which pass -R2017b. Every other name the modules call is exported as it is.
#include "host/mex_api.h"

extern "C" {

std::size_t mxGetNumberOfDimensions_730(const mxArray* array);
int mxGetString_730(const mxArray* array, char* buffer, std::size_t length);
const std::size_t* mxGetDimensions_730(const mxArray* array);
// complexity: 0 = mxREAL.
mxArray* mxCreateDoubleMatrix_730(std::size_t rows, std::size_t columns, int complexity);

std::size_t mxGetNumberOfDimensions(const mxArray* array) { return mxGetNumberOfDimensions_730(array); }
const std::size_t* mxGetDimensions(const mxArray* array) { return mxGetDimensions_730(array); }
int mxGetString(const mxArray* array, char* buffer, std::size_t length) {
  return mxGetString_730(array, buffer, length);
}

// The modules never pass a negative count (their checks come first).
mxArray* mxCreateDoubleMatrix_700(int rows, int columns, int complexFlag) {
  return mxCreateDoubleMatrix_730(static_cast<std::size_t>(rows), static_cast<std::size_t>(columns),
                                  complexFlag != 0 ? 1 : 0);
}

}  // extern "C"
