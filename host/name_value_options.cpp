/*
 * Matches option names and reads option values out of host arrays, raising an error and returning
 * a failure value when one does not fit. optionIndex resolves the name at one position and makes
 * sure that a value follows, which lets the walk in readOptions pass the next input straight to a
 * reader. The readers store their output only on success, so a refused value leaves the caller's
 * default in place. Words are copied into fixed buffers on the stack and compared with sameWord.
 */
#include "host/name_value_options.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "host/argument_checks.h"

namespace nlstack {
namespace {

// Longer than every name and value we accept, so a truncated copy is never
// mistaken for one of them.
constexpr std::size_t kWordLength = 40;

// Changes ASCII letters only and does not depend on the locale.
char lowerCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }


// "'a', 'b' <last> 'c'": the words quoted and joined as a sentence lists them.
void listWords(const char* const words[], int count, const char* last, char* text, std::size_t length) {
  std::size_t used = 0;
  text[0] = '\0';
  for (int i = 0; i < count && used < length; ++i) {
    const char* joint = i == 0 ? "" : i + 1 == count ? last : ", ";
    const int written = std::snprintf(text + used, length - used, "%s'%s'", joint, words[i]);
    if (written < 0) return;
    // snprintf returns the length the full text needed, so a cut text takes used to length or
    // beyond. The loop condition then stops before length - used could wrap around.
    used += static_cast<std::size_t>(written);
  }
}

}  // namespace

bool sameWord(const char* given, const char* word) {
  for (; *given != '\0' && *word != '\0'; ++given, ++word)
    if (lowerCase(*given) != lowerCase(*word)) return false;
  // True only when both words ended together: "patch" against "Patches" stops at a NUL against 'e'
  // and differs.
  return *given == *word;
}

bool startsWithOption(const mxArray* const inputs[], int first, int count) {
  return first < count && mxIsChar(inputs[first]);
}

int optionIndex(const mxArray* const inputs[], int position, int count, const OptionTable& table) {
  char names[256];
  if (!mxIsChar(inputs[position])) {
    listWords(table.names, table.count, " or ", names, sizeof names);
    mexErrMsgIdAndTxt(kUnknownOptionId, "option names must be character vectors (%s); argument %d is not", names,
                      position + 1);
    return -1;
  }
  char given[kWordLength];
  // The result can be ignored: a cut copy holds at most 39 characters, fewer than the array has,
  // so the length test below refuses it. The copy still serves the error message.
  mxGetString_700(inputs[position], given, static_cast<int>(sizeof given));
  // A NUL inside the array ends the copy early: the whole array is no name then.
  const bool whole = std::strlen(given) == mxGetNumberOfElements(inputs[position]);
  int index = 0;
  while (index < table.count && !(whole && sameWord(given, table.names[index]))) ++index;
  if (index == table.count) {
    listWords(table.names, table.count, " and ", names, sizeof names);
    mexErrMsgIdAndTxt(kUnknownOptionId, "unknown option '%s'; the options are %s", given, names);
    return -1;
  }
  // count is the end of the inputs, not a number of pairs: a name at position 4 with count 5 has
  // no value.
  if (position + 1 >= count) {
    mexErrMsgIdAndTxt(kBadOptionValueId, "option '%s' has no value", table.names[index]);
    return -1;
  }
  return index;
}

bool readFlagOption(const mxArray* value, const char* name, bool* flag) {
  if (mxIsLogicalScalar(value)) {
    *flag = mxIsLogicalScalarTrue(value);
    return true;
  }
  if (mxIsDouble(value) && !mxIsComplex(value) && !mxIsSparse(value) && mxGetNumberOfElements(value) == 1) {
    // The checks above make this read valid: one element, stored as a full real double. NaN equals
    // neither 0 nor 1 and falls through to the error.
    const double v = *mxGetPr(value);
    if (v == 0.0 || v == 1.0) {
      *flag = v == 1.0;
      return true;
    }
  }
  mexErrMsgIdAndTxt(kBadOptionValueId, "option '%s' must be true or false", name);
  return false;
}

bool readChoiceOption(const mxArray* value, const char* name, const char* const choices[], int count, int* chosen) {
  char word[kWordLength];
  // A zero result rules out other classes and cut text; the length comparison rules out a NUL
  // inside the array, which would hide the characters after it.
  if (mxIsChar(value) && mxGetString_700(value, word, static_cast<int>(sizeof word)) == 0 &&
      std::strlen(word) == mxGetNumberOfElements(value)) {
    for (int i = 0; i < count; ++i) {
      if (sameWord(word, choices[i])) {
        *chosen = i;
        return true;
      }
    }
  }
  char words[256];
  listWords(choices, count, " or ", words, sizeof words);
  mexErrMsgIdAndTxt(kBadOptionValueId, "option '%s' must be %s", name, words);
  return false;
}

bool readNumberOption(const mxArray* value, const char* name, double* number) {
  if (!requireRealDouble(value, name) || !requireElements(value, 1, name)) return false;
  *number = mxGetPr(value)[0];
  return true;
}

bool readNumbersOption(const mxArray* value, const char* name, int maxCount, double* numbers, int* count) {
  if (!requireRealDouble(value, name)) return false;
  const std::size_t n = mxGetNumberOfElements(value);
  // Checked before the copy because numbers need only have room for maxCount values; it also keeps
  // the cast of n to int exact.
  if (n < 1 || n > static_cast<std::size_t>(maxCount)) {
    mexErrMsgIdAndTxt(kBadOptionValueId, "option '%s' takes 1 to %d values (it has %llu)", name, maxCount,
                      static_cast<unsigned long long>(n));
    return false;
  }
  const double* values = mxGetPr(value);
  for (std::size_t i = 0; i < n; ++i) numbers[i] = values[i];
  *count = static_cast<int>(n);
  return true;
}

}  // namespace nlstack
