// The options of the matching modules over the one options layer, shared
// by both entries so that their names and values cannot differ.
#pragma once

#include "host/name_value_options.h"

namespace nlstack {

enum class Selection { FirstFit, Nearest };

struct MatchingOptions {
  Selection selection = Selection::FirstFit;
  // Whether the patch matrix is built and returned (as the second output).
  bool patches = true;
};

// Reads the pairs of inputs [first, count) into `options`: 'Selection',
// 'firstfit' or 'nearest'; 'Patches', true or false.
bool readMatchingOptions(const mxArray* const inputs[], int first, int count, MatchingOptions* options);

}  // namespace nlstack
