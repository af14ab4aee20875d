/*
 * Turns the trailing name-value arguments into the settings of the two denoising stages. The data
 * range comes first, in a pass of its own, because the noise profile and the match thresholds
 * depend on it; the defaults are filled in next, and a second pass overwrites those the caller
 * names. Both passes go through the same option table. A reader that meets a bad value raises the
 * error and returns false, which ends the pass.
 */
#include "bm3d/bm3d_options.h"

#include <cmath>

#include "host/argument_checks.h"
#include "host/name_value_options.h"

namespace nlstack {
namespace {

// The enumerators index kOptionNames, so both lists must keep the same order: kLambda is 4 and
// kOptionNames[4] is "Lambda".
enum Option { kBlockSize, kStep, kGroupSize, kSearchRadius, kLambda, kStage, kColourTransform, kFrame, kDataRange };
constexpr const char* kOptionNames[] = {"BlockSize", "Step",  "GroupSize",       "SearchRadius", "Lambda",
                                        "Stage",     "ColourTransform", "Frame", "DataRange"};
constexpr OptionTable kTable{kOptionNames, sizeof kOptionNames / sizeof *kOptionNames};
// The position counts: the readers below test for index 0, here "both" and in kColours "opponent".
constexpr const char* kStages[] = {"both", "hard"};
constexpr const char* kColours[] = {"opponent", "none"};
constexpr int32_t kMaxBlock = 32;
constexpr int32_t kMaxGroup = 128;
// At 255 a row of distances takes shiftStride(255) = 512 doubles and its hits 8 words.
constexpr int32_t kMaxSearchRadius = 255;

// Mean squared differences a match may have, in the units of an image in
// [0, 1] (the published 255-scale values / 255^2).
constexpr double kScale = 255.0 * 255.0;

// One or two integers in [low, high]: the hard stage's, then the Wiener
// stage's (one value sets both).
bool readStagePair(const mxArray* value, const char* name, int32_t low, int32_t high, bool powerOfTwo,
                   int32_t* hard, int32_t* wiener) {
  double numbers[2];
  int count;
  if (!readNumbersOption(value, name, 2, numbers, &count)) return false;
  // A single 8 is read as the pair 8, 8.
  if (count == 1) numbers[1] = numbers[0];
  // Holds the pair until both values have passed, so a bad second one leaves both outputs as they
  // were.
  int32_t v[2];
  for (int i = 0; i < 2; ++i) {
    if (!requireInt32Parameter(numbers[i], name, &v[i])) return false;
    // The conversion truncates, so 8.5 has become 8 and is refused by the comparison with the
    // number itself. v & (v - 1) clears the lowest set bit: 16 & 15 is 0, but 12 & 11 is 8. Zero
    // would pass that test, so powerOfTwo needs low >= 1.
    if (v[i] != numbers[i] || v[i] < low || v[i] > high || (powerOfTwo && (v[i] & (v[i] - 1)) != 0)) {
      mexErrMsgIdAndTxt(kBadOptionValueId, "option '%s' takes %s from %d to %d (it has %g)", name,
                        powerOfTwo ? "powers of two" : "integers", low, high, numbers[i]);
      return false;
    }
  }
  *hard = v[0];
  *wiener = v[1];
  return true;
}

bool readFrame(const mxArray* value, const char* name, int32_t M, int32_t N, Bm3dFrame* frame) {
  double f[4];
  int count;
  if (!readNumbersOption(value, name, 4, f, &count)) return false;
  bool good = count == 4;
  // Runs only while good holds, so elements the option did not give are not read. Whole numbers
  // below 2^31 convert exactly to int64_t further down.
  for (int i = 0; good && i < 4; ++i) good = std::isfinite(f[i]) && f[i] == std::floor(f[i]) && f[i] >= 1 && f[i] < 2147483648.0;
  // The position is 1-based: a 50-row image at first row 101 ends at row 100 + 50 = 150, which the
  // larger image must have. The frame stores it 0-based, as 100.
  good = good && f[0] - 1 + M <= f[2] && f[1] - 1 + N <= f[3];
  if (!good) {
    mexErrMsgIdAndTxt(kBadOptionValueId,
                      "option '%s' must be [first row, first column, rows, columns] of a larger image that holds "
                      "the image",
                      name);
    return false;
  }
  *frame = {static_cast<int64_t>(f[0]) - 1, static_cast<int64_t>(f[1]) - 1, static_cast<int64_t>(f[2]),
            static_cast<int64_t>(f[3])};
  return true;
}

}  // namespace

void defaultBm3dParameters(double sigma, int32_t C, Bm3dParameters* p) {
  defaultBm3dParameters(sigma, C, 1.0, p);
}

bool readBm3dDataRange(const mxArray* const prhs[], int first, int nrhs, double* dataRange) {
  // Other options are accepted here without a look at their values; readBm3dOptions checks those.
  return readOptions(prhs, first, nrhs, kTable, [&](int index, const mxArray* value, const char* name) {
    return index != kDataRange || (readNumberOption(value, name, dataRange) && requirePositiveFinite(*dataRange, name));
  });
}

void defaultBm3dParameters(double sigma, int32_t C, double dataRange, Bm3dParameters* p) {
  p->sigma = sigma;
  p->wienerStage = true;
  p->colour = C == 3 ? Bm3dColour::Opponent : Bm3dColour::None;
  const double squaredRange = dataRange * dataRange;
  // With a range of 255 the switch lies at sigma 40; a sigma exactly there keeps the normal
  // profile.
  if (sigma > kHighNoiseSigma * dataRange) {
    // Thresholds are squared differences, so they grow with the square of the range: 5000 / 65025
    // is about 0.077 for range 1, and 5000 again for range 255.
    p->hard = {12, 4, 19, 16, 5000.0 / kScale * squaredRange, 2.8};
    p->wiener = {11, 6, 19, 32, 3500.0 / kScale * squaredRange, 0.0};
  } else {
    // Grey: 2.5 rather than the published 2.7, with the DCT in place of the
    // biorthogonal wavelet 0.1 to 0.25 dB better on camera and coffee at
    // sigma 0.05 and 0.1; colour keeps 2.7, 0.15 to 0.25 dB better there
    // (docs/bm3d.md).
    p->hard = {8, 3, 19, 16, 3000.0 / kScale * squaredRange, C >= 3 ? 2.7 : 2.5};
    p->wiener = {8, 3, 19, 32, 400.0 / kScale * squaredRange, 0.0};
  }
}

bool readBm3dOptions(const mxArray* const prhs[], int first, int nrhs, int32_t M, int32_t N, int32_t C,
                     Bm3dParameters* p, Bm3dFrame* frame) {
  // Set when 'opponent' is asked for by name, to be checked against C after the pairs.
  bool colourGiven = false;
  const bool read = readOptions(prhs, first, nrhs, kTable, [&](int index, const mxArray* value, const char* name) {
    int chosen;
    switch (index) {
      case kBlockSize:
        return readStagePair(value, name, 1, kMaxBlock, false, &p->hard.block, &p->wiener.block);
      case kStep:
        return readStagePair(value, name, 1, kMaxBlock, false, &p->hard.step, &p->wiener.step);
      case kGroupSize:
        return readStagePair(value, name, 1, kMaxGroup, true, &p->hard.groupSize, &p->wiener.groupSize);
      case kSearchRadius:
        return readStagePair(value, name, 0, kMaxSearchRadius, false, &p->hard.searchRadius,
                             &p->wiener.searchRadius);
      // Only the hard stage has a lambda to set; the Wiener stage's stays 0.
      case kLambda:
        return readNumberOption(value, name, &p->hard.lambda) && requirePositiveFinite(p->hard.lambda, name);
      case kStage:
        if (!readChoiceOption(value, name, kStages, 2, &chosen)) return false;
        p->wienerStage = chosen == 0;
        return true;
      case kColourTransform:
        if (!readChoiceOption(value, name, kColours, 2, &chosen)) return false;
        p->colour = chosen == 0 ? Bm3dColour::Opponent : Bm3dColour::None;
        colourGiven = chosen == 0;
        return true;
      case kDataRange:  // read with the defaults it scales
        return true;
      default:
        return readFrame(value, name, M, N, frame);
    }
  });
  // Values go into p as the pairs are read, so after a failure p may hold some of the new ones.
  if (!read) return false;
  if (colourGiven && C != 3) {
    mexErrMsgIdAndTxt(kBadOptionValueId, "option 'ColourTransform': 'opponent' takes 3 channels (the image has %d)",
                      C);
    return false;
  }
  return true;
}

}  // namespace nlstack
