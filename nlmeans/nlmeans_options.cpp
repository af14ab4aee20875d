#include "nlmeans/nlmeans_options.h"

#include "host/argument_checks.h"

namespace nlstack {
namespace {

constexpr const char* kOptionNames = "'PatchRadius', 'SearchRadius', 'h', 'K' or 'Selection'";

bool sameName(const char* text, const char* name) {
  for (; *text != '\0' && *name != '\0'; ++text, ++name) {
    const char a = *text >= 'A' && *text <= 'Z' ? static_cast<char>(*text - 'A' + 'a') : *text;
    const char b = *name >= 'A' && *name <= 'Z' ? static_cast<char>(*name - 'A' + 'a') : *name;
    if (a != b) return false;
  }
  return *text == '\0' && *name == '\0';
}

// A real double with at least one element: its first.
bool readScalar(const mxArray* value, const char* name, double* out) {
  if (!requireRealDouble(value, name) || !requireElements(value, 1, name)) return false;
  *out = mxGetPr(value)[0];
  return true;
}

bool readRadius(const mxArray* value, const char* name, int32_t* out) {
  double v;
  return readScalar(value, name, &v) && requireInt32Parameter(v, name, out) && requireNonNegative(*out, name);
}

}  // namespace

bool readNlmeansOptions(const mxArray* const prhs[], int first, int nrhs, NlmeansParameters* p,
                        NlmeansGiven* given) {
  if ((nrhs - first) % 2 != 0) {
    mexErrMsgIdAndTxt(kBadOptionId, "options come in name-value pairs: the last name (argument %d) has no value",
                      nrhs);
    return false;
  }
  bool hGiven = false;
  int selection = -1;  // -1: not given, 0: window, 1: nearest
  int32_t K = 0;
  for (int i = first; i < nrhs; i += 2) {
    char name[32];
    if (!requireOptionName(prhs[i], i + 1, kOptionNames, name, sizeof name)) return false;
    const mxArray* value = prhs[i + 1];
    if (sameName(name, "PatchRadius")) {
      if (!readRadius(value, "PatchRadius", &p->patchRadius)) return false;
      given->patchRadius = true;
    } else if (sameName(name, "SearchRadius")) {
      if (!readRadius(value, "SearchRadius", &p->searchRadius)) return false;
      given->searchRadius = true;
    } else if (sameName(name, "h")) {
      if (!readScalar(value, "h", &p->h) || !requirePositiveFinite(p->h, "h")) return false;
      hGiven = true;
      given->h = true;
    } else if (sameName(name, "K")) {
      double v;
      if (!readScalar(value, "K", &v) || !requireInt32Parameter(v, "K", &K) || !requirePositiveFinite(K, "K"))
        return false;
    } else if (sameName(name, "Selection")) {
      char choice[16];
      if (!mxIsChar(value) || mxGetString_700(value, choice, sizeof choice) != 0 ||
          !(sameName(choice, "window") || sameName(choice, "nearest"))) {
        mexErrMsgIdAndTxt(kBadOptionId, "Selection must be 'window' or 'nearest'");
        return false;
      }
      selection = sameName(choice, "nearest") ? 1 : 0;
    } else {
      mexErrMsgIdAndTxt(kBadOptionId, "argument %d, '%s', is no option (%s)", i + 1, name, kOptionNames);
      return false;
    }
  }
  if (!hGiven) p->h = kDefaultHOverSigma * p->sigma;
  // 'K' alone selects the nearest; an explicit 'Selection' decides.
  const bool nearest = selection == 1 || (selection == -1 && K > 0);
  p->K = nearest ? (K > 0 ? K : kDefaultK) : 0;
  return true;
}

}  // namespace nlstack
