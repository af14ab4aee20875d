// The image classes the denoisers accept, one rule for every host: the
// stages compute in double, so an image of another class is widened into a
// double scratch array (exactly: every accepted class fits in a double) and
// the double result is narrowed back into the input's class. Integers round
// to nearest, ties away from zero (as the hosts' own conversions do), and
// saturate, NaN giving 0; single rounds to nearest, ties to even. Sigma stays
// in the image's own units, so nothing else changes with the class.
//
// As the argument checks, the check raises on the calling thread and
// returns false; the conversions create their arrays through the host, so
// the entries call them only once every check has passed.
#pragma once

#include <cstddef>

#include "host/mex_api.h"

namespace nlstack {

inline constexpr const char* kBadImageClassId = "nlstack:badImageClass";
inline constexpr const char* kSigmaBelowOneUnitId = "nlstack:sigmaBelowOneUnit";

// The host's class numbers of the accepted classes.
enum class ImageClass { Double = 6, Single = 7, Uint8 = 9, Int16 = 10, Uint16 = 11 };

// A real, full array of an accepted class, else
//   "<name> must be a real double, single, uint8, uint16 or int16 array"
bool readImageClass(const mxArray* image, const char* name, ImageClass* imageClass);

// The span of the values an image of the class holds, the unit in which a
// denoiser's absolute thresholds are stated: 1 for double and single (images
// in [0, 1]), 255 for uint8, 65535 for uint16 and int16.
double classDataRange(ImageClass imageClass);

// The wrong-scale mistake (a sigma meant for a 0..1 image given with an
// integer one): a warning, before anything is created; the call goes on.
void warnSigmaBelowOneUnit(ImageClass imageClass, const double* sigma, std::size_t count);

// The image's values as doubles: its own data for a double image, else a
// double scratch array of its size created through the host.
const double* imageAsDouble(const mxArray* image, ImageClass imageClass);

// The denoised double array in the input's class: the array itself for
// double, else a new array of that class and the same dimensions.
mxArray* imageInClass(mxArray* denoised, ImageClass imageClass);

// The narrowing of one value, shared by every host that converts itself.
unsigned char narrowToUint8(double value);
unsigned short narrowToUint16(double value);
short narrowToInt16(double value);
float narrowToSingle(double value);

}  // namespace nlstack
