// nlmeans with arbitrary arguments and option pairs. A call whose arguments
// are all valid must succeed and agree bit for bit with the literal stage at
// the literal choice of the settings it leaves out; a call with a bad option
// pair must be refused. A radius of two values or a sigma map takes the 3-D
// path (one radius per axis, fixed settings): checked for its errors here,
// for its bits by the unit tests.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/module_entries.h"
#include "tests/fuzz/argument_builder.h"
#include "tests/oracle/literal_nlmeans.h"
#include "tests/oracle/literal_nlmeans_adapt.h"

using namespace nlstack;
using namespace nlstack::fuzz;

namespace {

// The parameters a call asks for, as the harness reads its own pairs.
struct Asked {
  bool valid = true;
  int64_t pr, ws = 7, K = 0;
  double h = 0;
  bool prGiven = false, wsGiven = false, hGiven = false;
  int selection = -1;  // -1 not given, 0 window, 1 nearest
  bool perAxis[2] = {false, false};  // the last PatchRadius, SearchRadius has more than one value
  bool slices[2] = {false, false};   // ... and three, one for slices: refused for an image once all are read
  double widest[2] = {0, 0};           // the largest value each has had
};

const char* const kNames[] = {"PatchRadius", "SearchRadius", "h", "K", "Selection"};
constexpr int kSelectionName = 4;

bool realDouble(const Built& a) { return fuzz::realDouble(a.array); }

// The first element, when the value is a real double with one that is a
// whole number in the 32-bit range.
bool firstWhole(const Built& value, int64_t* out) {
  return realDouble(value) && truncated(value.values, 0, out) && double(*out) == value.values[0];
}

// Radii: one, or one per axis, each whole and >= 0. Each pair is read as it
// comes (up to three values); only a name's last pair is held to the
// image's two axes.
bool radiiValid(const Built& value) {
  if (!realDouble(value) || value.values.empty() || value.values.size() > 3) return false;
  for (std::size_t i = 0; i < value.values.size(); ++i) {
    int64_t v = 0;
    if (!truncated(value.values, i, &v) || double(v) != value.values[i] || v < 0) return false;
  }
  return true;
}

// Which entry the module routes a call to, restated from its rule: the 3-D
// entry (one output only) takes a sigma map, or pairs whose last radius of
// either name has more than one value, the pairs walked while each name is a
// char array of at most 15 characters (the target never spells 'Volume',
// 'Noise' or 'Mask').
bool takesVolumePath(const std::vector<Built>& args, bool sigmaMap) {
  if (sigmaMap) return true;
  bool perAxis[2] = {false, false};
  for (std::size_t i = 2; i + 1 < args.size(); i += 2) {
    char text[16];
    if (!mxIsChar(args[i].array) || mxGetString_700(args[i].array, text, sizeof text) != 0) return false;
    std::string name = text;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool search = name == "searchradius";
    if (search || name == "patchradius") perAxis[search] = mxGetNumberOfElements(args[i + 1].array) > 1;
  }
  return perAxis[0] || perAxis[1];
}

void readPair(int name, const Built& value, const std::string& choice, Asked* a) {
  int64_t v = 0;
  if (name == 0 || name == 1) {
    a->perAxis[name] = value.array->shape.rows * value.array->shape.columns > 1;
    if (a->perAxis[name]) a->valid &= radiiValid(value);
    a->slices[name] = a->perAxis[name] && value.values.size() == 3;
    for (double r : value.values) a->widest[name] = std::max(a->widest[name], std::fabs(r));
  }
  switch (name) {
    case 0: a->valid &= firstWhole(value, &v) && v >= 0; a->pr = v; a->prGiven = true; break;
    case 1: a->valid &= firstWhole(value, &v) && v >= 0; a->ws = v; a->wsGiven = true; break;
    case 2:
      a->valid &= realDouble(value) && !value.values.empty() && value.values[0] > 0 && std::isfinite(value.values[0]);
      a->h = value.values.empty() ? 0 : value.values[0];
      a->hGiven = true;
      break;
    case 3: a->valid &= firstWhole(value, &v) && v > 0; a->K = v; break;
    case kSelectionName: {
      std::string lower;
      for (char c : choice) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      a->valid &= value.array->shape.classId == embedded::ClassId::Char && (lower == "window" || lower == "nearest");
      a->selection = lower == "nearest" ? 1 : 0;
      break;
    }
    default: a->valid = false; break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  HostSession session;
  ArgumentBuilder b(data, size);
  const int nlhs = b.count(1);
  const std::size_t rows = b.extent();
  const std::size_t columns = b.extent();
  Built image = b.image(rows, columns);
  std::vector<Built> args = {image, b.array(1, 1, Fill::Parameter)};
  const auto [M, N, C] = imageSize(image.array);
  Asked asked;
  asked.pr = C >= 3 ? 1 : 2;

  // Up to seven pairs; the top bit drops the last value (a name with none).
  const uint8_t pairs = b.byte();
  for (int i = 0; i < pairs % 8; ++i) {
    // 0-4: an option as spelled; 5-7: no option; 8: no char array; 9-15: an
    // option with each letter's case from one bit of the next byte.
    static const char* const kNoOption[] = {"Patch", "PatchRadiusX", ""};
    const int which = b.byte() % 16;
    const int name = which < 5 ? which : which < 9 ? 5 : (which - 9) % 5;
    std::string spelled = which >= 5 && which < 8 ? kNoOption[which - 5] : kNames[name % 5];
    if (which >= 9) {
      const uint8_t caseBits = b.byte();
      for (std::size_t k = 0; k < spelled.size(); ++k)
        if (caseBits >> (k % 8) & 1) spelled[k] = static_cast<char>(spelled[k] ^ 0x20);
    }
    args.push_back(which == 8 ? b.array(1, 1, Fill::Parameter) : Built{embedded::makeString(spelled), {}});
    if (which == 8) asked.valid = false;
    std::string choice;
    Built value{nullptr, {}};
    if (name == kSelectionName) {
      static const char* const kChoices[] = {"window", "nearest", "NEAREST", "Window", "firstfit", "", "nearestx"};
      const uint8_t c = b.byte() % 8;
      if (c < 7) value = Built{embedded::makeString(kChoices[c]), {}}, choice = kChoices[c];
      else value = b.array(1, 1, Fill::Parameter);
    } else {
      value = b.array(1, 1, Fill::Parameter);
    }
    args.push_back(value);
    readPair(name, value, choice, &asked);
  }
  if (pairs & 0x80 && args.size() > 2) {
    args.pop_back();
    asked.valid = false;
  }

  const Built& sigma = args[1];
  // One sigma, or one per channel in a vector; each finite and positive.
  const std::vector<std::size_t> sigmaDims = realDouble(sigma) ? embedded::arrayDimensions(sigma.array)
                                                               : std::vector<std::size_t>{};
  const bool sigmaVector = sigmaDims.size() == 2 && (sigmaDims[0] == 1 || sigmaDims[1] == 1);
  bool sigmaValid = realDouble(sigma) && (sigma.values.size() == 1 ||
                                          (sigmaVector && int64_t(sigma.values.size()) == C));
  for (double v : sigma.values) sigmaValid = sigmaValid && v > 0 && std::isfinite(v);
  const bool oneSigma = sigma.values.size() == 1 ||
                        (sigmaValid && std::all_of(sigma.values.begin(), sigma.values.end(),
                                                   [&](double v) { return v == sigma.values[0]; }));
  // A sigma shaped like the pixels (more than one) is a map: one per pixel.
  const bool sigmaMap = realDouble(sigma) && sigma.values.size() > 1 && sigmaDims.size() == 2 &&
                        int64_t(sigmaDims[0]) == M && int64_t(sigmaDims[1]) == N;
  asked.valid &= !asked.slices[0] && !asked.slices[1];
  const bool threeD = asked.perAxis[0] || asked.perAxis[1] || sigmaMap;
  if (threeD) {
    sigmaValid = realDouble(sigma) && (sigma.values.size() == 1 || sigmaMap);
    for (double v : sigma.values) sigmaValid = sigmaValid && v > 0 && std::isfinite(v);
    // Fixed settings, one output, the whole window.
    asked.valid &= nlhs <= 1 && asked.selection != 1 && !(asked.selection == -1 && asked.K > 0);
    // Within the budget: every radius at most its largest value, the window within the image.
    const double reach = std::min(asked.widest[1], double(std::max(M, N))) + asked.widest[0];
    const double patchMost = (2 * asked.widest[0] + 1) * (2 * asked.widest[0] + 1) * double(C);
    if (reach > 64 || double(M) * double(N) * patchMost * (2 * reach + 1) * (2 * reach + 1) > 4 * kWorkBudget) return 0;
  }
  const bool imageValid = (realDouble(image) || fuzz::realSingle(image.array)) && C <= 16;
  const int mostOutputs = takesVolumePath(args, sigmaMap) ? 1 : 2;
  const bool counted = nlhs <= mostOutputs;
  const double s = sigmaValid ? sigma.values[0] : 1;
  const double h = asked.hGiven ? asked.h : 0.7 * s;
  const bool nearest = asked.selection == 1 || (asked.selection == -1 && asked.K > 0);
  const int64_t K = nearest ? (asked.K > 0 ? asked.K : 31) : 0;
  const int64_t widest = (M > N ? M : N) - 1;
  const int64_t ws = widest >= 0 && asked.ws > widest ? widest : asked.ws;
  // Settings left out of a whole-window call are chosen: up to 7 x 7 patches, 21 x 21 windows.
  const bool adapts = K == 0 && !(asked.prGiven && asked.wsGiven && asked.hGiven);
  const int64_t prMost = K == 0 && !asked.prGiven ? 3 : asked.pr;
  const int64_t wsMost = K == 0 && !asked.wsGiven ? std::min<int64_t>(10, widest < 0 ? 0 : widest) : ws;
  const double P = (2.0 * prMost + 1) * (2.0 * prMost + 1) * double(C);
  const double pixels = double(M) * double(N);
  const bool valid = counted && imageValid && sigmaValid && asked.valid;
  // A valid call that the module computes (its padded image in 32 bits, the
  // nearest selection's window within bounds) is skipped above the budget.
  const int64_t margin = (K == 0 && !asked.wsGiven ? 10 : ws) + prMost;
  const double padded = double(M + 2 * margin + 64) * double(N + 2 * margin) * double(C);
  const bool computed = padded <= 2147483647.0 && !(K > 0 && (2.0 * ws + 1) * (2.0 * ws + 1) * 2048 > 134217728.0);
  if (valid && computed && pixels * P * (2.0 * wsMost + 1) * (2.0 * wsMost + 1) * (adapts ? 8 : 1) > 4 * kWorkBudget)
    return 0;

  b.chooseFastPath();
  const embedded::CallResult r = callAndCheck(nlmeansEntry, nlhs, counted ? nlhs : mostOutputs, args,
                                              args.size() >= 2 ? static_cast<int>(args.size()) : 2);
  if (!counted) return 0;
  if (r.failed) {
    // Sizes past the padded image's or the nearest selection's bounds are
    // refused by rule; anything else valid must run.
    if (valid && r.identifier != "nlstack:sizeOverflow" && r.identifier != "embedded:outOfMemory") {
      std::fprintf(stderr, "fuzz check failed: a valid call was refused: %s %s\n", r.identifier.c_str(),
                   r.message.c_str());
      std::abort();
    }
    return 0;
  }
  if (!valid) {
    std::fprintf(stderr, "fuzz check failed: bad arguments were accepted\n");
    std::abort();
  }
  // One sigma per channel, unequal, and the 3-D path are checked by the unit tests.
  if (nlhs == 0 || !oneSigma || pixels == 0 || threeD || !realDouble(image)) return 0;
  int64_t pr = asked.pr, chosenWs = ws;
  double chosenH = h;
  if (adapts) {
    const oracle::Setting chosen =
        oracle::nlmeansChoice(image.values.data(), static_cast<int32_t>(M), static_cast<int32_t>(N),
                              static_cast<int32_t>(C), s, asked.prGiven ? static_cast<int32_t>(asked.pr) : -1,
                              asked.wsGiven ? static_cast<int32_t>(ws) : -1, asked.hGiven ? asked.h : 0);
    pr = chosen.pr, chosenWs = chosen.ws, chosenH = chosen.h;
  }
  // The window as given when the literal stage can afford it, so that
  // leaving out the shifts past the image is checked as well.
  const double patch = (2.0 * pr + 1) * (2.0 * pr + 1) * double(C);
  const int64_t oracleWs = !adapts && pixels * patch * (2.0 * asked.ws + 1) * (2.0 * asked.ws + 1) <= 4 * kWorkBudget
                               ? asked.ws
                               : chosenWs;
  std::vector<double> expected(image.values.size());
  oracle::nlmeans(image.values.data(), static_cast<int32_t>(M), static_cast<int32_t>(N), static_cast<int32_t>(C),
                  static_cast<int32_t>(pr), static_cast<int32_t>(oracleWs), s, chosenH, static_cast<int32_t>(K),
                  expected.data());
  requireSameBits(expected, r.outputs[0], "nlmeans output");
  if (nlhs == 2) {
    std::vector<double> settings = {double(pr), double(chosenWs), chosenH};
    for (int64_t ch = 0; ch < C; ++ch) settings.push_back(sigma.values[sigma.values.size() == 1 ? 0 : ch]);
    requireSameBits(settings, r.outputs[1], "nlmeans settings");
  }
  return 0;
}
