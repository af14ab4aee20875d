// Our own declarations of the MEX host interface the modules use. The symbols
// are resolved at load time by whichever host loads the module: Octave's
// liboctinterp, MATLAB's libmx/libmex, or the embedded test host. Octave
// exports these names as they are; MATLAB binds the size-dependent ones to
// versioned names, which host/matlab_bridge.cpp maps for the MATLAB builds.
#pragma once

#include <cstddef>

struct mxArray_tag;
typedef struct mxArray_tag mxArray;

extern "C" {

// Entry point every module exports.
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// The five operations the computation relies on.
double* mxGetPr(const mxArray* array);
std::size_t mxGetM(const mxArray* array);
std::size_t mxGetN(const mxArray* array);
// Old (32-bit size) creation ABI: rows and columns as int, flag 0 = real.
mxArray* mxCreateDoubleMatrix_700(int rows, int columns, int complexFlag);
void mexErrMsgTxt(const char* message);

// Operations used only to validate arguments before anything is created.
std::size_t mxGetNumberOfElements(const mxArray* array);
// A 64-bit count in Octave, possibly a 32-bit one in MATLAB's 32-bit-size
// interface: only the low 32 bits are used, as for mxGetM.
std::size_t mxGetNumberOfDimensions(const mxArray* array);
bool mxIsDouble(const mxArray* array);
bool mxIsComplex(const mxArray* array);
bool mxIsSparse(const mxArray* array);
void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...);
// A flag of the matching modules' options: a logical scalar.
bool mxIsLogicalScalar(const mxArray* array);
bool mxIsLogicalScalarTrue(const mxArray* array);
// A logical array of any size (nlmeans's mask) and its one-byte values.
bool mxIsLogical(const mxArray* array);
bool* mxGetLogicals(const mxArray* array);
// A warning of the current call; the call goes on (unless the script made
// the warning an error, when the host unwinds as for mexErrMsgIdAndTxt).
void mexWarnMsgIdAndTxt(const char* identifier, const char* format, ...);

// Registers the function the host runs just before it clears (unloads) the
// module; a later registration replaces it. Called on the calling thread.
int mexAtExit(void (*function)(void));

// For modules that take name-value options or M x N x C images (nlmeans), in
// the old 32-bit size ABI as mxCreateDoubleMatrix_700: dimensions as ints,
// class 6 = double, flag 0 = real. mxGetString_700 copies at most length - 1
// characters and a terminating zero; nonzero when the array is no char array
// or the text was cut.
bool mxIsChar(const mxArray* array);
int mxGetString_700(const mxArray* array, char* text, int length);
const int* mxGetDimensions_700(const mxArray* array);
mxArray* mxCreateNumericArray_700(int dimensionCount, const int* dimensions, int classId, int complexFlag);

// For the denoisers' image classes (host/image_class.h): the class number
// (6 double, 7 single, 8 int8, 9 uint8, 10 int16, 11 uint16, 12 int32, 3
// logical, 4 char, ...) and the real data of any numeric class;
// mxCreateNumericArray_700 creates those classes too.
int mxGetClassID(const mxArray* array);
void* mxGetData(const mxArray* array);

}  // extern "C"
