// Argument checks shared by the four entry points. Each check returns true
// when the argument is acceptable; otherwise it raises the error through
// mexErrMsgIdAndTxt on the calling thread and returns false, so the caller
// returns at once even if a host ever came back from the error call.
//
// The host unwinds by longjmp (MATLAB, the embedded host) or by an exception
// (Octave): the checks hold nothing with a destructor, and the entry points
// run them before anything is created.
//
// Messages carry no module name: Octave prefixes "<module>: " itself, and
// MATLAB names the module in its "Error using <module>" line.
#pragma once

#include <cstdint>

#include "host/mex_api.h"

namespace nlstack {

// Identifiers a script can catch.
inline constexpr const char* kNotRealDoubleId = "nlstack:notRealDouble";
inline constexpr const char* kTooFewElementsId = "nlstack:tooFewElements";
inline constexpr const char* kNotInt32Id = "nlstack:notInt32";
inline constexpr const char* kNegativeSizeId = "nlstack:negativeSize";
inline constexpr const char* kSizeOverflowId = "nlstack:sizeOverflow";

// A real, full double array: not single, integer, logical, char, cell,
// struct, complex or sparse.
//   "<name> must be a real double array"
bool requireRealDouble(const mxArray* array, const char* name);

// requireRealDouble on the first `count` inputs, in position order.
bool requireRealDoubles(const mxArray* const inputs[], const char* const names[], int count);

// At least `count` elements, whatever the array's shape; `formula` (or null)
// says where a computed count comes from. A count of -1 stands for one that
// overflowed 64 bits.
//   "<name> must have at least <count> elements[ (<formula>)]"
//   "<name> would need more elements than an array can hold (<formula>)"
bool requireElements(const mxArray* array, int64_t count, const char* name, const char* formula = nullptr);

// An image whose pixel count fits a 32-bit signed integer.
//   "<name> has more than 2147483647 elements"
bool requireInt32PixelCount(const mxArray* image, const char* name);

// A value that truncates toward zero into the 32-bit signed range: finite
// and strictly between -2^31-1 and 2^31. Stores the truncated value.
//   "<name> must be finite and within the 32-bit signed integer range"
bool requireInt32Parameter(double value, const char* name, int32_t* truncated);

// A count that is handed to the host as a row or column count.
//   "<name> must not be negative"
bool requireNonNegative(int64_t value, const char* name);

// A derived size that must fit a 32-bit signed integer.
//   "<name>: <formula> exceeds the 32-bit signed integer range"
bool requireInt32Size(int64_t value, const char* name, const char* formula);

// Patch radii and slot half-count of the matching modules: K = 2*pk+1 >= 1
// and P = (2*pc+1)*(2*pr+1) >= 1, both within 32 bits. Both radii negative is
// allowed (P > 0, nothing is written).
bool requirePatchGeometry(int32_t pr, int32_t pc, int32_t pk, const char* name);

// Row and column counts of tiltseek's image small enough that the last row
// and column index stay below 2^31 in single precision (M*N > 0 only).
bool requireSteerableImage(int32_t M, int32_t N, const char* name);

// Filter-size elements of the convolution modules before they are decoded:
// each finite and within the 32-bit signed range.
bool requireFilterSizeValues(const double* filterSize, const char* name);

// Extents 2*h+1 of the decoded half-sizes within 32 bits.
bool requireHalfSizeExtents(int32_t hr, int32_t hc, int32_t hn, const char* name);

// The stack neighbourhood (L*MN elements when MN > 0 and L > 0) and the
// filter bank (B*Kl elements when MN > 0, B > 0 and the stack has taps) of
// the convolution modules. MN >= 0.
bool requireStackAndBank(const mxArray* stack, const char* stackName, const mxArray* bank, const char* bankName,
                         int32_t hr, int32_t hc, int32_t hn, int32_t B, int64_t MN);

// a*b for non-negative factors, or -1 when either is -1 or the product
// overflows 64 bits.
int64_t checkedProduct(int64_t a, int64_t b);

}  // namespace nlstack
