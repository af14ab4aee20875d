// Octave exports no 32-bit creation call; map the old ABI onto its own
// mxCreateDoubleMatrix. This is the only file compiled against Octave's headers.
#include <mex.h>

#include <cstdlib>
#include <vector>

extern "C" mxArray*
mxCreateDoubleMatrix_700(int rows, int columns, int complexFlag) {
  return mxCreateDoubleMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(columns),
                              complexFlag ? mxCOMPLEX : mxREAL);
}

extern "C" int mxGetString_700(const mxArray* array, char* text, int length) {
  return mxGetString(array, text, static_cast<mwSize>(length));
}

// A buffer of the calling thread's that grows with realloc and is never
// freed: a thread_local with a destructor would make the C library keep the
// module loaded after the host closes it.
struct DimensionBuffer {
  int* data;
  std::size_t capacity;
};
static thread_local DimensionBuffer dimensionBuffer{nullptr, 0};

static int* dimensionSlots(std::size_t count) {
  if (count > dimensionBuffer.capacity) {
    void* grown = std::realloc(dimensionBuffer.data, count * sizeof(int));
    if (grown == nullptr) return nullptr;
    dimensionBuffer.data = static_cast<int*>(grown);
    dimensionBuffer.capacity = count;
  }
  return dimensionBuffer.data;
}

// The dimensions as ints, valid until the calling thread's next call; every
// call runs on the interpreter's thread. Null when no memory is left.
extern "C" const int* mxGetDimensions_700(const mxArray* array) {
  const mwSize count = mxGetNumberOfDimensions(array);
  const mwSize* own = mxGetDimensions(array);
  int* dimensions = dimensionSlots(count);
  if (dimensions == nullptr) mexErrMsgIdAndTxt("nlstack:outOfMemory", "Out of memory for the image's dimensions");
  for (mwSize i = 0; i < count; ++i) dimensions[i] = static_cast<int>(own[i]);
  return dimensions;
}

extern "C" mxArray* mxCreateNumericArray_700(int dimensionCount, const int* dimensions, int classId,
                                            int complexFlag) {
  std::vector<mwSize> own(dimensions, dimensions + dimensionCount);
  return mxCreateNumericArray(static_cast<mwSize>(dimensionCount), own.data(), static_cast<mxClassID>(classId),
                              complexFlag ? mxCOMPLEX : mxREAL);
}
