#include "nlmeans/nlmeans_options.h"

#include "host/argument_checks.h"
#include "host/name_value_options.h"

namespace nlstack {
namespace {

enum Option { kPatchRadius, kSearchRadius, kH, kK, kSelection };
constexpr const char* kOptionNames[] = {"PatchRadius", "SearchRadius", "h", "K", "Selection"};
constexpr const char* kSelections[] = {"window", "nearest"};

bool readRadius(const mxArray* value, const char* name, int32_t* out) {
  double v;
  return readNumberOption(value, name, &v) && requireInt32Parameter(v, name, out) && requireNonNegative(*out, name);
}

}  // namespace

bool readNlmeansOptions(const mxArray* const prhs[], int first, int nrhs, NlmeansParameters* p) {
  bool hGiven = false;
  int selection = -1;  // -1: not given, 0: window, 1: nearest
  int32_t K = 0;
  const OptionTable table{kOptionNames, sizeof kOptionNames / sizeof *kOptionNames};
  const bool read = readOptions(prhs, first, nrhs, table, [&](int index, const mxArray* value, const char* name) {
    double v;
    switch (index) {
      case kPatchRadius:
        return readRadius(value, name, &p->patchRadius);
      case kSearchRadius:
        return readRadius(value, name, &p->searchRadius);
      case kH:
        hGiven = true;
        return readNumberOption(value, name, &p->h) && requirePositiveFinite(p->h, name);
      case kK:
        return readNumberOption(value, name, &v) && requireInt32Parameter(v, name, &K) &&
               requirePositiveFinite(K, name);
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
