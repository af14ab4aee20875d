#include "host/matching_options.h"

#include "host/argument_checks.h"

namespace nlstack {
namespace {

// Longer than every name and value we accept, so a truncated copy is never
// mistaken for one of them.
constexpr std::size_t kWordLength = 32;

bool sameWord(const char* given, const char* word) {
  for (; *given != '\0' && *word != '\0'; ++given, ++word) {
    const char g = *given >= 'A' && *given <= 'Z' ? static_cast<char>(*given - 'A' + 'a') : *given;
    if (g != *word) return false;
  }
  return *given == *word;
}

// A logical scalar, or a real double scalar 0 or 1 (as MATLAB's own
// functions take `false` and `0` alike).
bool readFlag(const mxArray* value, bool* flag) {
  if (mxIsLogicalScalar(value)) {
    *flag = mxIsLogicalScalarTrue(value);
    return true;
  }
  if (!mxIsDouble(value) || mxIsComplex(value) || mxIsSparse(value) || mxGetNumberOfElements(value) != 1)
    return false;
  const double v = *mxGetPr(value);
  if (v != 0.0 && v != 1.0) return false;
  *flag = v == 1.0;
  return true;
}

}  // namespace

bool startsWithOption(const mxArray* const inputs[], int first, int count) {
  return first < count && mxIsChar(inputs[first]);
}

bool readMatchingOptions(const mxArray* const inputs[], int first, int count, MatchingOptions* options) {
  for (int i = first; i < count; i += 2) {
    char name[kWordLength];
    if (!mxIsChar(inputs[i])) {
      mexErrMsgIdAndTxt(kUnknownOptionId,
                        "option names must be character vectors ('Selection' or 'Patches'); argument %d is not",
                        i + 1);
      return false;
    }
    mxGetString_700(inputs[i], name, static_cast<int>(sizeof name));
    const bool isSelection = sameWord(name, "selection");
    if (!isSelection && !sameWord(name, "patches")) {
      mexErrMsgIdAndTxt(kUnknownOptionId, "unknown option '%s'; the options are 'Selection' and 'Patches'", name);
      return false;
    }
    if (i + 1 >= count) {
      mexErrMsgIdAndTxt(kBadOptionValueId, "option '%s' has no value", name);
      return false;
    }
    const mxArray* value = inputs[i + 1];
    if (isSelection) {
      char word[kWordLength];
      const bool read = mxIsChar(value) && mxGetString_700(value, word, static_cast<int>(sizeof word)) == 0;
      if (read && sameWord(word, "firstfit")) {
        options->selection = Selection::FirstFit;
      } else if (read && sameWord(word, "nearest")) {
        options->selection = Selection::Nearest;
      } else {
        mexErrMsgIdAndTxt(kBadOptionValueId, "option 'Selection' must be 'firstfit' or 'nearest'");
        return false;
      }
    } else if (!readFlag(value, &options->patches)) {
      mexErrMsgIdAndTxt(kBadOptionValueId, "option 'Patches' must be true or false");
      return false;
    }
  }
  return true;
}

}  // namespace nlstack
