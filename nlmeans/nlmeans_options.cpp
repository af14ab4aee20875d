#include "nlmeans/nlmeans_options.h"

#include "host/argument_checks.h"
#include "host/name_value_options.h"
#include "nlmeans/nlmeans_call.h"

namespace nlstack {
namespace {

enum Option { kPatchRadius, kSearchRadius, kH, kK, kSelection };
constexpr const char* kOptionNames[] = {"PatchRadius", "SearchRadius", "h", "K", "Selection"};
constexpr const char* kSelections[] = {"window", "nearest"};

// A whole number within 32 bits: a fraction is refused rather than truncated.
bool readWholeNumber(const mxArray* value, const char* name, int32_t* out) {
  double v;
  if (!readNumberOption(value, name, &v) || !requireInt32Parameter(v, name, out)) return false;
  if (v == *out) return true;
  mexErrMsgIdAndTxt(kNotIntegerId, "%s must be a whole number (it is %.17g)", name, v);
  return false;
}

bool readRadius(const mxArray* value, const char* name, int32_t* out) {
  return readWholeNumber(value, name, out) && requireNonNegative(*out, name);
}

}  // namespace

bool readNlmeansOptions(const mxArray* const prhs[], int first, int nrhs, NlmeansParameters* p,
                        NlmeansGiven* given) {
  bool hGiven = false;
  int selection = -1;  // -1: not given, 0: window, 1: nearest
  int32_t K = 0;
  const OptionTable table{kOptionNames, sizeof kOptionNames / sizeof *kOptionNames};
  const bool read = readOptions(prhs, first, nrhs, table, [&](int index, const mxArray* value, const char* name) {
    switch (index) {
      case kPatchRadius:
        given->patchRadius = true;
        return readRadius(value, name, &p->patchRadius);
      case kSearchRadius:
        given->searchRadius = true;
        return readRadius(value, name, &p->searchRadius);
      case kH:
        hGiven = true;
        given->h = true;
        return readNumberOption(value, name, &p->h) && requirePositiveFinite(p->h, name);
      case kK:
        return readWholeNumber(value, name, &K) && requirePositiveFinite(K, name);
      default:
        return readChoiceOption(value, name, kSelections, 2, &selection);
    }
  });
  if (!read) return false;
  if (!hGiven) p->h = kDefaultHOverSigma * p->sigma;
  // 'K' alone selects the nearest; an explicit 'Selection' decides.
  const bool nearest = selection == 1 || (selection == -1 && K > 0);
  p->K = nearest ? (K > 0 ? K : kDefaultK) : 0;
  return true;
}

}  // namespace nlstack
