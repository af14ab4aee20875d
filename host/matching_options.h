// The trailing name-value options of the matching modules, read as MATLAB
// functions read theirs: names case-insensitive, any order, a later pair
// overriding an earlier one. Shared by both entries so that their names,
// values and messages cannot differ. Nothing here has a destructor: the
// errors unwind as those of host/argument_checks.h do.
#pragma once

#include "host/mex_api.h"

namespace nlstack {

inline constexpr const char* kUnknownOptionId = "nlstack:unknownOption";
inline constexpr const char* kBadOptionValueId = "nlstack:badOptionValue";

enum class Selection { FirstFit, Nearest };

struct MatchingOptions {
  Selection selection = Selection::FirstFit;
  // Whether the patch matrix is built and returned (as the second output).
  bool patches = true;
};

// Whether inputs [first, count) open with an option name (a char array):
// a call with a numeric argument there keeps its input-count error.
bool startsWithOption(const mxArray* const inputs[], int first, int count);

// Reads the pairs of inputs [first, count) into `options`.
//   "option names must be character vectors ('Selection' or 'Patches'); argument <i> is not"
//   "unknown option '<name>'; the options are 'Selection' and 'Patches'"
//   "option '<name>' has no value"
//   "option 'Selection' must be 'firstfit' or 'nearest'"
//   "option 'Patches' must be true or false"
bool readMatchingOptions(const mxArray* const inputs[], int first, int count, MatchingOptions* options);

}  // namespace nlstack
