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
// The extents of every dimension (mxGetNumberOfDimensions of them): an
// M x N x C image's channel count is the third.
const std::size_t* mxGetDimensions(const mxArray* array);
// Trailing name-value options: a name is a char array, a flag a logical
// scalar. mxGetString copies at most length-1 characters and a terminating
// zero, and returns nonzero when the string did not fit (or is not char).
bool mxIsChar(const mxArray* array);
bool mxIsLogicalScalar(const mxArray* array);
bool mxIsLogicalScalarTrue(const mxArray* array);
int mxGetString(const mxArray* array, char* buffer, std::size_t length);
// A warning of the current call; the call goes on (unless the script made
// the warning an error, when the host unwinds as for mexErrMsgIdAndTxt).
void mexWarnMsgIdAndTxt(const char* identifier, const char* format, ...);

// Registers the function the host runs just before it clears (unloads) the
// module; a later registration replaces it. Called on the calling thread.
int mexAtExit(void (*function)(void));

}  // extern "C"
