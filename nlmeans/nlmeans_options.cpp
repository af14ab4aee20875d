/*
 * Walks the trailing pairs once through a callback that switches on the option's index, sending
 * each value to the common settings, the record of what was given or the per-axis options. h and
 * the selection are settled only after the walk, because they depend on what all pairs together
 * said. The caller fills p with defaults and sigma beforehand, since fields without a pair are
 * left as they are.
 */
#include "nlmeans/nlmeans_options.h"

#include "host/argument_checks.h"
#include "host/name_value_options.h"
#include "nlmeans/nlmeans_call.h"

namespace nlstack {
namespace {

// The values are positions in kOptionNames, so both lists must keep the same order.
enum Option { kPatchRadius, kSearchRadius, kH, kK, kSelection, kVolume, kNoise, kMask };
constexpr const char* kOptionNames[] = {"PatchRadius", "SearchRadius", "h", "K", "Selection", "Volume", "Noise", "Mask"};
constexpr const char* kSelections[] = {"window", "nearest"};
constexpr const char* kNoises[] = {"gaussian", "rician"};

// A whole number within 32 bits: a fraction is refused rather than truncated.
bool requireWholeNumber(double v, const char* name, int32_t* out) {
  if (!requireInt32Parameter(v, name, out)) return false;
  // 2.5 equals no int32_t and is refused, while 3.0 equals the stored 3 and passes.
  if (v == *out) return true;
  mexErrMsgIdAndTxt(kNotIntegerId, "%s must be a whole number (it is %.17g)", name, v);
  return false;
}

bool readWholeNumber(const mxArray* value, const char* name, int32_t* out) {
  double v;
  return readNumberOption(value, name, &v) && requireWholeNumber(v, name, out);
}

// One radius per axis (rows, columns, slices), each a whole number >= 0.
bool readRadii(const mxArray* value, const char* name, int32_t radii[3], int* count) {
  double v[3];
  if (!readNumbersOption(value, name, 3, v, count)) return false;
  for (int a = 0; a < *count; ++a)
    if (!requireWholeNumber(v[a], name, &radii[a]) || !requireNonNegative(radii[a], name)) return false;
  return true;
}

}  // namespace

bool readNlmeansOptions(const mxArray* const prhs[], int first, int nrhs, NlmeansParameters* p,
                        NlmeansGiven* given, NlmeansAxisOptions* axes) {
  bool hGiven = false;
  int selection = -1;  // -1: not given, 0: window, 1: nearest
  int32_t K = 0;
  const OptionTable table{kOptionNames, sizeof kOptionNames / sizeof *kOptionNames};
  const bool read = readOptions(prhs, first, nrhs, table, [&](int index, const mxArray* value, const char* name) {
    int noise = 0;
    switch (index) {
      case kPatchRadius:
        given->patchRadius = true;
        if (!readRadii(value, name, axes->patchRadius, &axes->patchCount)) return false;
        // The common settings hold one radius for all axes: [2 3] leaves 2 here and both values in
        // axes.
        p->patchRadius = axes->patchRadius[0];
        return true;
      case kSearchRadius:
        given->searchRadius = true;
        if (!readRadii(value, name, axes->searchRadius, &axes->searchCount)) return false;
        p->searchRadius = axes->searchRadius[0];
        return true;
      case kVolume:
        return readFlagOption(value, name, &axes->volume);
      case kNoise:
        if (!readChoiceOption(value, name, kNoises, 2, &noise)) return false;
        axes->rician = noise == 1;
        return true;
      case kMask:
        axes->mask = value;
        // Only the pointer is kept; nlmeansVolumeEntry checks the class and shape once the image's
        // shape is known.
        return true;
      case kH:
        hGiven = true;
        given->h = true;
        return readNumberOption(value, name, &p->h) && requirePositiveFinite(p->h, name);
      case kK:
        // Zero is refused here, so K == 0 after the walk can only mean that no 'K' was given.
        return readWholeNumber(value, name, &K) && requirePositiveFinite(K, name);
      default:
        return readChoiceOption(value, name, kSelections, 2, &selection);
    }
  });
  if (!read) return false;
  if (!hGiven) p->h = kDefaultHOverSigma * p->sigma;
  // 'K' alone selects the nearest; an explicit 'Selection' decides.
  const bool nearest = selection == 1 || (selection == -1 && K > 0);
  // 'K' 12 alone gives 12, 'nearest' alone gives kDefaultK, and 'window' with 'K' 12 gives 0, the
  // whole window.
  p->K = nearest ? (K > 0 ? K : kDefaultK) : 0;
  return true;
}

}  // namespace nlstack
