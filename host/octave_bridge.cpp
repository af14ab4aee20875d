// Octave exports no 32-bit creation call; map the old ABI onto its own
// mxCreateDoubleMatrix. This is the only file compiled against Octave's headers.
#include <mex.h>

#include <vector>

#include "host/dimension_list.h"

extern "C" mxArray*
mxCreateDoubleMatrix_700(int rows, int columns, int complexFlag) {
  return mxCreateDoubleMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(columns),
                              complexFlag ? mxCOMPLEX : mxREAL);
}

extern "C" int mxGetString_700(const mxArray* array, char* text, int length) {
  return mxGetString(array, text, static_cast<mwSize>(length));
}


// The dimensions as ints, valid until the calling thread's next call; every
// call runs on the interpreter's thread. Null when no memory is left.
extern "C" const int* mxGetDimensions_700(const mxArray* array) {
  const mwSize count = mxGetNumberOfDimensions(array);
  const mwSize* own = mxGetDimensions(array);
  const int* dimensions = nlstack::dimensionsAsInts(own, count);
  if (dimensions == nullptr) mexErrMsgIdAndTxt("nlstack:outOfMemory", "Out of memory for the image's dimensions");
  return dimensions;
}

extern "C" mxArray* mxCreateNumericArray_700(int dimensionCount, const int* dimensions, int classId,
                                            int complexFlag) {
  std::vector<mwSize> own(dimensions, dimensions + dimensionCount);
  return mxCreateNumericArray(static_cast<mwSize>(dimensionCount), own.data(), static_cast<mxClassID>(classId),
                              complexFlag ? mxCOMPLEX : mxREAL);
}
