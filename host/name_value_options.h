// The trailing name-value options of every module, read as MATLAB functions
// read theirs: names case-insensitive, any order, a later pair overriding an
// earlier one. One walk over the pairs and one reader per kind of value, so
// that every module names its mistakes with the same words and identifiers.
// Nothing here has a destructor: the errors unwind as those of
// host/argument_checks.h do.
#pragma once

#include "host/mex_api.h"

namespace nlstack {

// A name that is no option of the module, or no char array at all.
inline constexpr const char* kUnknownOptionId = "nlstack:unknownOption";
// A missing or unusable value.
inline constexpr const char* kBadOptionValueId = "nlstack:badOptionValue";

// A module's option names, spelled as its messages and help spell them.
struct OptionTable {
  const char* const* names;
  int count;
};

// Whether two words are the same but for the case of their letters, as
// names and choices are matched (for a module that looks at its options
// before reading them).
bool sameWord(const char* given, const char* word);

// Whether inputs [first, count) open with an option name (a char array): a
// call with a numeric argument there keeps its input-count error.
bool startsWithOption(const mxArray* const inputs[], int first, int count);

// The table index of the name at inputs[position], which must have a value
// at position + 1 < count; -1 once the error is raised.
//   "option names must be character vectors ('A', 'B' or 'C'); argument <i> is not"
//   "unknown option '<given>'; the options are 'A', 'B' and 'C'"
//   "option '<Name>' has no value"
int optionIndex(const mxArray* const inputs[], int position, int count, const OptionTable& table);

// Walks the pairs of inputs [first, count) in order, calling
// read(index, value, name) with the table's index and spelling of each name.
// Stops at the first bad name or missing value, or when read returns false
// (having raised its own error), and returns false.
template <typename Read>
bool readOptions(const mxArray* const inputs[], int first, int count, const OptionTable& table, Read read) {
  for (int i = first; i < count; i += 2) {
    const int index = optionIndex(inputs, i, count, table);
    if (index < 0 || !read(index, inputs[i + 1], table.names[index])) return false;
  }
  return true;
}

// A logical scalar, or a real double scalar 0 or 1 (MATLAB's own functions
// take `false` and `0` alike).
//   "option '<name>' must be true or false"
bool readFlagOption(const mxArray* value, const char* name, bool* flag);

// One of `choices` (lower case), in any case; stores its index.
//   "option '<name>' must be 'a' or 'b'"  (or "'a', 'b' or 'c'")
bool readChoiceOption(const mxArray* value, const char* name, const char* const choices[], int count, int* chosen);

// A real double with at least one element: its first.
//   "<name> must be a real double array"            nlstack:notRealDouble
//   "<name> must have at least 1 element"           nlstack:tooFewElements
bool readNumberOption(const mxArray* value, const char* name, double* number);

// A real double of 1 to maxCount elements (one value per axis, say): copies
// them in linear order and stores their count.
//   "<name> must be a real double array"            nlstack:notRealDouble
//   "option '<name>' takes 1 to <maxCount> values (it has <n>)"
bool readNumbersOption(const mxArray* value, const char* name, int maxCount, double* numbers, int* count);

}  // namespace nlstack
