/*
 * Carries images between the host's numeric classes and the double arrays the computation works
 * on. readImageClass has to come first: it turns the host's class number into the ImageClass that
 * the other functions switch on without checking it again. imageAsDouble then widens the input,
 * and imageInClass narrows the result through the same one-value functions that other hosts can
 * call. A double image passes through both as the same data, with no copy made.
 */
#include "host/image_class.h"

#include <cmath>
#include <cstdint>

namespace nlstack {

double classDataRange(ImageClass imageClass) {
  switch (imageClass) {
    case ImageClass::Uint8:
      return 255.0;
    case ImageClass::Uint16:
    // Both 16-bit classes span 65535: 0 to 65535 unsigned, and 32767 - (-32768) signed.
    case ImageClass::Int16:
      return 65535.0;
    default:
      return 1.0;
  }
}
namespace {

bool isIntegerClass(ImageClass c) { return c == ImageClass::Uint8 || c == ImageClass::Uint16 || c == ImageClass::Int16; }

// Round half away from zero (std::round is exact), then saturate; NaN is 0.
template <typename Integer>
Integer narrowToInteger(double value, double lowest, double highest) {
  // NaN has to be caught first: it compares false with both limits and would reach the last cast,
  // which is undefined for it.
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  // The limits are compared after rounding, so for uint8 254.5 becomes 255 and -0.4 becomes 0.
  // Infinities stop here too, which leaves the final cast only values that fit.
  if (rounded <= lowest) return static_cast<Integer>(lowest);
  if (rounded >= highest) return static_cast<Integer>(highest);
  return static_cast<Integer>(rounded);
}

template <typename Element>
void widen(const Element* from, std::size_t count, double* to) {
  for (std::size_t i = 0; i < count; ++i) to[i] = static_cast<double>(from[i]);
}

}  // namespace

unsigned char narrowToUint8(double v) { return narrowToInteger<unsigned char>(v, 0.0, 255.0); }
unsigned short narrowToUint16(double v) { return narrowToInteger<unsigned short>(v, 0.0, 65535.0); }
short narrowToInt16(double v) { return narrowToInteger<short>(v, -32768.0, 32767.0); }
// The default rounding mode: nearest, ties to even; NaN and infinities kept.
float narrowToSingle(double v) { return static_cast<float>(v); }

bool readImageClass(const mxArray* image, const char* name, ImageClass* imageClass) {
  const int id = mxGetClassID(image);
  // These numbers are exactly the enumerators of ImageClass, which makes the cast below valid; a
  // class added to the enum must be added here too. Class 8, int8, is refused.
  const bool accepted = id == 6 || id == 7 || id == 9 || id == 10 || id == 11;
  if (accepted && !mxIsComplex(image) && !mxIsSparse(image)) {
    *imageClass = static_cast<ImageClass>(id);
    return true;
  }
  mexErrMsgIdAndTxt(kBadImageClassId, "%s must be a real double, single, uint8, uint16 or int16 array", name);
  return false;
}

void warnSigmaBelowOneUnit(ImageClass imageClass, const double* sigma, std::size_t count) {
  if (!isIntegerClass(imageClass)) return;
  for (std::size_t i = 0; i < count; ++i) {
    // The first such sigma ends the loop, so one call warns at most once. A NaN sigma compares
    // false and draws no warning.
    if (sigma[i] < 1.0) {
      mexWarnMsgIdAndTxt(kSigmaBelowOneUnitId,
                         "noise sigma %g is below one grey level of this integer image: sigma is in the image's own "
                         "units (25 for a uint8 image means 25 grey levels)",
                         sigma[i]);
      return;
    }
  }
}

const double* imageAsDouble(const mxArray* image, ImageClass imageClass) {
  if (imageClass == ImageClass::Double) return mxGetPr(image);
  const int count = static_cast<int>(mxGetNumberOfDimensions(image));
  // Only the data pointer is returned, not this array, so the scratch array's lifetime is left to
  // the host.
  mxArray* scratch = mxCreateNumericArray_700(count, mxGetDimensions_700(image), 6, 0);
  double* to = mxGetPr(scratch);
  const std::size_t n = mxGetNumberOfElements(image);
  const void* from = mxGetData(image);
  switch (imageClass) {
    case ImageClass::Single: widen(static_cast<const float*>(from), n, to); break;
    case ImageClass::Uint8: widen(static_cast<const uint8_t*>(from), n, to); break;
    case ImageClass::Int16: widen(static_cast<const int16_t*>(from), n, to); break;
    case ImageClass::Uint16: widen(static_cast<const uint16_t*>(from), n, to); break;
    // Already returned above; the case keeps the switch complete over the enum.
    case ImageClass::Double: break;
  }
  return to;
}

mxArray* imageInClass(mxArray* denoised, ImageClass imageClass) {
  if (imageClass == ImageClass::Double) return denoised;
  const int count = static_cast<int>(mxGetNumberOfDimensions(denoised));
  // The enumerators are the host's class numbers, so the cast gives the class to create. The
  // double array is only read, not destroyed.
  mxArray* out = mxCreateNumericArray_700(count, mxGetDimensions_700(denoised), static_cast<int>(imageClass), 0);
  const double* from = mxGetPr(denoised);
  const std::size_t n = mxGetNumberOfElements(denoised);
  void* to = mxGetData(out);
  for (std::size_t i = 0; i < n; ++i) {
    switch (imageClass) {
      case ImageClass::Single: static_cast<float*>(to)[i] = narrowToSingle(from[i]); break;
      case ImageClass::Uint8: static_cast<uint8_t*>(to)[i] = narrowToUint8(from[i]); break;
      case ImageClass::Int16: static_cast<int16_t*>(to)[i] = narrowToInt16(from[i]); break;
      case ImageClass::Uint16: static_cast<uint16_t*>(to)[i] = narrowToUint16(from[i]); break;
      case ImageClass::Double: break;
    }
  }
  return out;
}

}  // namespace nlstack
