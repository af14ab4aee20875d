// Argument checks shared by the four entry points. Each check returns true
// when the argument is acceptable; otherwise it raises the error through
// mexErrMsgIdAndTxt on the calling thread and returns false, so the caller
// returns at once even if a host ever came back from the error call.
//
// The host unwinds by longjmp (the embedded host, by default) or by an
// exception (MATLAB, Octave, the Python host): the checks hold nothing with a
// destructor, and the entry points run them before anything is created.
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
inline constexpr const char* kWrongRowCountId = "nlstack:wrongRowCount";
inline constexpr const char* kNotTwoDimensionalId = "nlstack:notTwoDimensional";
inline constexpr const char* kChannelCountId = "nlstack:channelCount";
inline constexpr const char* kNotPositiveId = "nlstack:notPositive";
// A warning: the call goes on.
inline constexpr const char* kStackOutOfRangeId = "nlstack:stackOutOfRange";

// What the misuse messages tell a script to do instead.
inline constexpr const char* kChannelsHint = "process each channel separately";
inline constexpr const char* kOrientationHint = "pass one angle per pixel as an M x N matrix";
inline constexpr const char* kStackRowsHint = "pass the neighbour table transposed";
inline constexpr const char* kImagesRowsHint = "pass image b as column b, in linear order (reshape(images, [], B))";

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

// At most two dimensions: the host's mxGetN of an M x N x 3 array is 3N, so
// it would be read as one M x 3N image.
//   "<name> has <d> dimensions; <hint>"
bool requireTwoDimensional(const mxArray* array, const char* name, const char* hint);

// The matching modules' image: M x N, or M x N x C with 1 <= C <= 16
// channels matched together. Stores C (1 for a matrix).
//   "<name> has <d> dimensions; pass an M x N image or an M x N x C one"
//   "<name> has <C> channels; 1 to 16 are matched together (match groups of channels separately)"
bool requireImageChannels(const mxArray* array, const char* name, int32_t* channels);

// One row per pixel for an argument read at pix + k*M*N: a matrix (neither
// dimension 1) with another row count is refused, since its columns would
// not be the per-pixel columns the module reads; a vector of enough elements
// is read in linear order. Run it after the element-count check.
//   "<name> must have M*N = <MN> rows (it has <rows>); <hint>"
bool requirePixelRows(const mxArray* array, int64_t MN, const char* name, const char* hint);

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

// The stack neighbourhood of the convolution modules, whenever it is read
// (MN > 0 and L > 0, whatever B and the row and column half-sizes): L*MN
// elements, and M*N rows unless it is a vector. MN >= 0.
bool requireStack(const mxArray* stack, const char* name, int32_t hn, int64_t MN);

// requireStack, then the filter bank (B*Kl elements when MN > 0, B > 0 and
// the stack has taps).
bool requireStackAndBank(const mxArray* stack, const char* stackName, const mxArray* bank, const char* bankName,
                         int32_t hr, int32_t hc, int32_t hn, int32_t B, int64_t MN);

// One warning when a value the call reads (L columns of MN rows) does not
// truncate to a pixel index 0 .. MN-1: NaN, -1 or below, MN or above (a
// 1-based stack). Such values stay accepted and sample a clamped position;
// run it after the checks, before anything is created, on the calling thread.
//   "<name> holds <n> values outside the pixel indices 0 .. <MN-1> (the first
//    is <v>, at row <r>, column <c>); stacks are 0-based, and such a value
//    samples a clamped position"
void warnStackOutOfRange(const double* stack, const char* name, int32_t hn, int64_t MN);

// An M x N or M x N x C image, C at most maxChannels; stores M, N and C
// (1 for a matrix).
//   "<name> has <d> dimensions; pass an M x N or M x N x C image"
//   "<name> has <C> channels; at most <maxChannels> are matched together"
bool requireImageChannels(const mxArray* image, const char* name, int32_t maxChannels, int32_t* M, int32_t* N,
                          int32_t* C);

// A finite value above zero.
//   "<name> must be finite and positive (it is <v>)"
bool requirePositiveFinite(double value, const char* name);

// a*b for non-negative factors, or -1 when either is -1 or the product
// overflows 64 bits.
int64_t checkedProduct(int64_t a, int64_t b);

}  // namespace nlstack
