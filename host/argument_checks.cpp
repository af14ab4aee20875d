/*
 * Checks the host's arrays and numbers before an entry point relies on them. Derived sizes are
 * formed in 64 bits, with -1 standing for an overflowed product, and only then held against the
 * 32-bit range or an array's element count. The larger checks chain the small ones with early
 * returns, so a later test can count on the earlier ones: the filter bank is looked at after the
 * stack, and a stack's rows after its element count. The one warning scans the stack's values and
 * needs the stack's size checked first.
 */
#include "host/argument_checks.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host/int_conversion.h"

namespace nlstack {
namespace {

// Kept as 64-bit constants so that comparisons with them are made in 64 bits.
constexpr int64_t kInt32Max = INT32_MAX;
constexpr int64_t kInt32Min = INT32_MIN;

bool fitsInt32(int64_t v) { return v >= kInt32Min && v <= kInt32Max; }

// 2*h + 1 without 32-bit overflow.
int64_t extent64(int32_t h) { return 2 * int64_t{h} + 1; }

}  // namespace

// A -1 passes through: nested calls need one test at the end, since an overflow inside makes the
// outer product -1 too, even when the other factor is 0.
int64_t checkedProduct(int64_t a, int64_t b) {
  int64_t product;
  if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &product)) return -1;
  return product;
}

bool requireRealDouble(const mxArray* array, const char* name) {
  // mxIsDouble also holds for complex and sparse doubles, whose data is not one plain real value
  // per element, hence the other two tests.
  if (mxIsDouble(array) && !mxIsComplex(array) && !mxIsSparse(array)) return true;
  mexErrMsgIdAndTxt(kNotRealDoubleId, "%s must be a real double array", name);
  return false;
}

bool requireRealDoubles(const mxArray* const inputs[], const char* const names[], int count) {
  for (int i = 0; i < count; ++i)
    if (!requireRealDouble(inputs[i], names[i])) return false;
  return true;
}

bool requireElements(const mxArray* array, int64_t count, const char* name, const char* formula) {
  // Must come before the comparison below, where the cast to unsigned would turn -1 into 2^64 - 1.
  if (count < 0) {
    mexErrMsgIdAndTxt(kSizeOverflowId, "%s would need more elements than an array can hold (%s)", name,
                      formula != nullptr ? formula : "?");
    return false;
  }
  const std::size_t have = mxGetNumberOfElements(array);
  if (have >= static_cast<uint64_t>(count)) return true;
  const char* plural = count == 1 ? "" : "s";
  if (formula != nullptr)
    mexErrMsgIdAndTxt(kTooFewElementsId, "%s must have at least %lld element%s (%s)", name,
                      static_cast<long long>(count), plural, formula);
  else
    mexErrMsgIdAndTxt(kTooFewElementsId, "%s must have at least %lld element%s", name,
                      static_cast<long long>(count), plural);
  return false;
}

bool requireTwoDimensional(const mxArray* array, const char* name, const char* hint) {
  const int32_t dimensions = low32(mxGetNumberOfDimensions(array));
  if (dimensions <= 2) return true;
  mexErrMsgIdAndTxt(kNotTwoDimensionalId, "%s has %d dimensions; %s", name, static_cast<int>(dimensions), hint);
  return false;
}

bool requireImageChannels(const mxArray* array, const char* name, int32_t* channels) {
  constexpr std::size_t kMostChannels = 16;
  const int32_t dimensions = low32(mxGetNumberOfDimensions(array));
  *channels = 1;
  if (dimensions <= 2) return true;
  if (dimensions > 3) {
    mexErrMsgIdAndTxt(kNotTwoDimensionalId, "%s has %d dimensions; pass an M x N image or an M x N x C one", name,
                      static_cast<int>(dimensions));
    return false;
  }
  // The third entry exists because exactly three dimensions are left at this point.
  const int count = mxGetDimensions_700(array)[2];
  // The lower bound refuses an M x N x 0 array.
  if (count < 1 || count > static_cast<int>(kMostChannels)) {
    mexErrMsgIdAndTxt(kChannelCountId,
                      "%s has %d channels; 1 to 16 are matched together (match groups of channels separately)",
                      name, count);
    return false;
  }
  *channels = static_cast<int32_t>(count);
  return true;
}

bool requirePixelRows(const mxArray* array, int64_t MN, const char* name, const char* hint) {
  // A column vector is the one array whose row count is its element count,
  // so of the core size queries only mxGetM is needed.
  const std::size_t rows = mxGetM(array);
  // For a 4 x 5 image, MN = 20: a stack of 20 x 9, 1 x 180 or 180 x 1 passes, while 9 x 20 is
  // refused.
  if (rows == static_cast<uint64_t>(MN) || rows == 1 || rows == mxGetNumberOfElements(array)) return true;
  mexErrMsgIdAndTxt(kWrongRowCountId, "%s must have M*N = %lld rows (it has %llu); %s", name,
                    static_cast<long long>(MN), static_cast<unsigned long long>(rows), hint);
  return false;
}

bool requireInt32PixelCount(const mxArray* image, const char* name) {
  if (mxGetNumberOfElements(image) <= static_cast<std::size_t>(kInt32Max)) return true;
  mexErrMsgIdAndTxt(kSizeOverflowId, "%s has more than 2147483647 elements", name);
  return false;
}

// Fractions are accepted: -2147483648.5 stores -2147483648. A caller that needs a whole number
// must compare the result with the value, as readStagePair does. On failure *truncated is left
// unset.
bool requireInt32Parameter(double value, const char* name, int32_t* truncated) {
  // The open interval keeps NaN out and every value whose truncation fits.
  if (value > -2147483649.0 && value < 2147483648.0) {
    *truncated = static_cast<int32_t>(value);
    return true;
  }
  mexErrMsgIdAndTxt(kNotInt32Id, "%s must be finite and within the 32-bit signed integer range", name);
  return false;
}

bool requireNonNegative(int64_t value, const char* name) {
  if (value >= 0) return true;
  mexErrMsgIdAndTxt(kNegativeSizeId, "%s must not be negative", name);
  return false;
}

bool requireInt32Size(int64_t value, const char* name, const char* formula) {
  if (fitsInt32(value)) return true;
  mexErrMsgIdAndTxt(kSizeOverflowId, "%s: %s exceeds the 32-bit signed integer range", name, formula);
  return false;
}

bool requirePatchGeometry(int32_t pr, int32_t pc, int32_t pk, const char* name) {
  if (pk < 0) {
    mexErrMsgIdAndTxt(kNegativeSizeId, "%s: the slot half-count (third element) must not be negative", name);
    return false;
  }
  // With radii of mixed sign the product of the extents would be negative: -1 and 2 give -1 * 5 =
  // -5, whereas -1 and -1 give 1.
  if ((pr < 0) != (pc < 0)) {
    mexErrMsgIdAndTxt(kNegativeSizeId,
                      "%s: the patch radii (first two elements) must both be negative or both not negative", name);
    return false;
  }
  // Radii of 30000 pass singly with extents of 60001, but their product, 3600120001, is refused.
  const int64_t rows = extent64(pr);
  const int64_t columns = extent64(pc);
  // Each extent within 32 bits keeps their product within 64.
  return requireInt32Size(extent64(pk), name, "K = 2*pk+1") && requireInt32Size(rows, name, "2*pr+1") &&
         requireInt32Size(columns, name, "2*pc+1") && requireInt32Size(rows * columns, name, "P = (2*pc+1)*(2*pr+1)");
}

// Floats just below 2^31 are 128 apart. The last index at the limit, 2^31 - 65, rounds down to
// 2^31 - 128; one more, 2^31 - 64, is a tie that rounds to 2^31.
bool requireSteerableImage(int32_t M, int32_t N, const char* name) {
  // A row or column count whose last index rounds up to 2^31 in single
  // precision would make the floor of a clamped coordinate overflow 32 bits.
  constexpr int32_t kLimit = 2147483584;
  if (int64_t{M} * N <= 0 || (M <= kLimit && N <= kLimit)) return true;
  mexErrMsgIdAndTxt(kSizeOverflowId, "%s: more than 2147483584 rows or columns cannot be sampled in single precision",
                    name);
  return false;
}

bool requireFilterSizeValues(const double* filterSize, const char* name) {
  int32_t unused;
  for (int i = 0; i < 3; ++i)
    if (!requireInt32Parameter(filterSize[i], name, &unused)) return false;
  return true;
}

// The largest half-size allowed is 1073741823, with extent 2147483647. Negative ones pass, giving
// extents below 1.
bool requireHalfSizeExtents(int32_t hr, int32_t hc, int32_t hn, const char* name) {
  return requireInt32Size(extent64(hr), name, "the row extent") &&
         requireInt32Size(extent64(hc), name, "the column extent") &&
         requireInt32Size(extent64(hn), name, "the plane count");
}

bool requireStack(const mxArray* stack, const char* name, int32_t hn, int64_t MN) {
  const int64_t L = extent64(hn);
  // A negative hn makes L negative (-1 for hn = -1); then, as with no pixels, the stack is not
  // read and any array will do.
  if (MN <= 0 || L <= 0) return true;
  // The element count goes first because requirePixelRows lets a vector of any length through.
  return requireElements(stack, checkedProduct(L, MN), name, "L*M*N") && requirePixelRows(stack, MN, name, kStackRowsHint);
}

bool requireStackAndBank(const mxArray* stack, const char* stackName, const mxArray* bank, const char* bankName,
                         int32_t hr, int32_t hc, int32_t hn, int32_t B, int64_t MN) {
  const int64_t L = extent64(hn);
  if (!requireStack(stack, stackName, hn, MN)) return false;
  const bool hasTaps = L > 0 && hr >= 0 && hc >= 0;
  if (MN > 0 && B > 0 && hasTaps) {
    // The factors are all positive here, so -1 can only mean overflow, and requireElements reports
    // it as such. With hr = 1, hc = 2, hn = 0 a kernel has 3 * 5 * 1 = 15 taps, and B = 4 needs 60
    // elements.
    const int64_t kernelLength = checkedProduct(checkedProduct(extent64(hr), extent64(hc)), L);
    if (!requireElements(bank, checkedProduct(B, kernelLength), bankName, "B*Kl")) return false;
  }
  return true;
}

bool requireImageChannels(const mxArray* image, const char* name, int32_t maxChannels, int32_t* M, int32_t* N,
                          int32_t* C) {
  const int32_t dimensions = low32(mxGetNumberOfDimensions(image));
  if (dimensions > 3) {
    mexErrMsgIdAndTxt(kNotTwoDimensionalId, "%s has %d dimensions; pass an M x N or M x N x C image", name,
                      static_cast<int>(dimensions));
    return false;
  }
  *M = low32(mxGetM(image));
  *C = 1;
  // For three dimensions C and N are both taken from the dimension list, since mxGetN would fold
  // the channels into the columns.
  if (dimensions == 3) *C = mxGetDimensions_700(image)[2];
  if (*C > maxChannels) {
    mexErrMsgIdAndTxt(kChannelCountId, "%s has %d channels; at most %d are matched together", name,
                      static_cast<int>(*C), static_cast<int>(maxChannels));
    return false;
  }
  *N = dimensions == 3 ? mxGetDimensions_700(image)[1] : low32(mxGetN(image));
  return true;
}

namespace {
// Declared ahead for the error message below; the definition follows in the same unnamed
// namespace.
void formatValue(double v, char (&out)[32]);
}  // namespace

bool requirePositiveFinite(double value, const char* name) {
  // NaN fails the first comparison and infinity the second, whose bound is the largest finite
  // double.
  if (value > 0.0 && value <= 1.7976931348623157e308) return true;
  char text[32];
  formatValue(value, text);
  mexErrMsgIdAndTxt(kNotPositiveId, "%s must be finite and positive (it is %s)", name, text);
  return false;
}

namespace {

// The shortest of %.15g and %.17g that reads back as the value; the names
// Octave and MATLAB print for the special values.
void formatValue(double v, char (&out)[32]) {
  if (std::isnan(v)) {
    std::snprintf(out, sizeof out, "NaN");
  } else if (std::isinf(v)) {
    std::snprintf(out, sizeof out, v > 0 ? "Inf" : "-Inf");
  } else {
    std::snprintf(out, sizeof out, "%.15g", v);
    // 0.1 reads back from 15 digits and stays "0.1"; 0.1 + 0.2 would print as 0.3, so it gets 17
    // digits, which are enough for every double. The longest such text is 24 characters, within
    // the buffer.
    if (std::strtod(out, nullptr) != v) std::snprintf(out, sizeof out, "%.17g", v);
  }
}

}  // namespace

void warnStackOutOfRange(const double* stack, const char* name, int32_t hn, int64_t MN) {
  const int64_t L = extent64(hn);
  if (MN <= 0 || L <= 0) return;
  // requireStack has checked that the stack holds these L*MN elements.
  const int64_t count = L * MN;
  // v truncates to 0 .. MN-1 exactly when -1 < v < MN; NaN fails both.
  const double end = static_cast<double>(MN);
  // The scan stops at the first bad value because the message quotes it and its position; the
  // second loop only counts the rest.
  int64_t first = 0;
  while (first < count && stack[first] > -1.0 && stack[first] < end) ++first;
  int64_t outside = first < count ? 1 : 0;
  // The negated form counts NaN as outside; testing for <= -1 or >= end instead would miss it.
  for (int64_t i = first + 1; i < count; ++i) outside += !(stack[i] > -1.0 && stack[i] < end);
  if (outside == 0) return;
  char value[32];
  formatValue(stack[first], value);
  // The row and column are 1-based, as scripts count them: with MN = 20, index 45 is row 6, column
  // 3.
  mexWarnMsgIdAndTxt(kStackOutOfRangeId,
                     "%s holds %lld value%s outside the pixel indices 0 .. %lld (the first is %s, at row %lld, "
                     "column %lld); stacks are 0-based, and such a value samples a clamped position",
                     name, static_cast<long long>(outside), outside == 1 ? "" : "s", static_cast<long long>(MN - 1),
                     value, static_cast<long long>(first % MN + 1), static_cast<long long>(first / MN + 1));
}

}  // namespace nlstack
