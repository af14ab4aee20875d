/*
 * Feeds the matching modules' name table to readOptions, with a callback that hands each value to
 * its reader.
 */
#include "host/matching_options.h"

namespace nlstack {

bool readMatchingOptions(const mxArray* const inputs[], int first, int count, MatchingOptions* options) {
  static const char* const kNames[] = {"Selection", "Patches"};
  static const char* const kSelections[] = {"firstfit", "nearest"};
  return readOptions(inputs, first, count, OptionTable{kNames, 2}, [&](int index, const mxArray* value, const char* name) {
    // The index follows the order of kNames, so 1 is 'Patches'; reorder both together.
    if (index == 1) return readFlagOption(value, name, &options->patches);
    int chosen;
    if (!readChoiceOption(value, name, kSelections, 2, &chosen)) return false;
    options->selection = chosen == 1 ? Selection::Nearest : Selection::FirstFit;
    return true;
  });
}

}  // namespace nlstack
