// bm3d with arbitrary images and option pairs. Each pair's value is drawn
// from a list of good values, a list of bad ones, or anywhere: a call whose
// pairs are all good must succeed and agree bit for bit with the literal
// stages at those settings, a call with a bad pair must be refused, and any
// call keeps the contract of callAndCheck.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bm3d/bm3d_options.h"
#include "host/module_entries.h"
#include "tests/fuzz/argument_builder.h"
#include "tests/oracle/literal_bm3d.h"

using namespace nlstack;
using namespace nlstack::fuzz;

namespace {

enum Option { kBlockSize, kStep, kGroupSize, kSearchRadius, kLambda, kStage, kColourTransform, kFrame, kOptions };
const char* const kNames[] = {"BlockSize", "Step", "GroupSize", "SearchRadius", "Lambda", "Stage", "ColourTransform",
                              "Frame"};

enum class Verdict { Good, Bad, Unknown };

struct Value {
  std::vector<double> numbers;  // a row of doubles, or
  const char* text = nullptr;   // a char array
};

// Good and bad values of each option (the frame's are made from the image's size).
const std::vector<Value> kGood[] = {
    {{{4}}, {{3}}, {{2, 5}}, {{8, 6}}, {{1}}},
    {{{1}}, {{2}}, {{3}}, {{4, 2}}},
    {{{1}}, {{2}}, {{4}}, {{8}}, {{16, 32}}},
    {{{0}}, {{1}}, {{2}}, {{3}}, {{4, 2}}},
    {{{2.7}}, {{1.0}}, {{0.5}}},
    {{{}, "both"}, {{}, "hard"}, {{}, "HARD"}},
    {{{}, "none"}, {{}, "Opponent"}},  // 'opponent' only for three channels
    {},
};
const std::vector<Value> kBad[] = {
    {{{0}}, {{33}}, {{2.5}}, {{NAN}}, {{1, 2, 3}}, {{}, "8"}},
    {{{0}}, {{40}}, {{1.5}}},
    {{{3}}, {{256}}, {{0}}, {{16, 12}}},
    {{{-1}}, {{256}}, {{NAN}}},
    {{{0}}, {{-1}}, {{INFINITY}}, {{}, "2"}},
    {{{}, "wiener"}, {{1}}},
    {{{}, "rgb"}, {{0}}},
    {},
};

// What the call asks for, starting from the module's defaults.
struct Asked {
  Verdict verdict = Verdict::Good;
  Bm3dParameters p;
  bool opponentGiven = false;
  int64_t frame[4];
};

void worsen(Asked* a, Verdict v) {
  if (v == Verdict::Bad) a->verdict = Verdict::Bad;
  else if (v == Verdict::Unknown && a->verdict == Verdict::Good) a->verdict = Verdict::Unknown;
}

Built built(const Value& v) {
  if (v.text != nullptr) return Built{embedded::makeString(v.text), {}};
  return Built{embedded::makeRow(v.numbers), v.numbers};
}

// A good value's effect on the settings.
void apply(int option, const Value& v, Asked* a) {
  auto pair = [&](int32_t* hard, int32_t* wiener) {
    *hard = static_cast<int32_t>(v.numbers[0]);
    *wiener = static_cast<int32_t>(v.numbers.size() > 1 ? v.numbers[1] : v.numbers[0]);
  };
  switch (option) {
    case kBlockSize: pair(&a->p.hard.block, &a->p.wiener.block); break;
    case kStep: pair(&a->p.hard.step, &a->p.wiener.step); break;
    case kGroupSize: pair(&a->p.hard.groupSize, &a->p.wiener.groupSize); break;
    case kSearchRadius: pair(&a->p.hard.searchRadius, &a->p.wiener.searchRadius); break;
    case kLambda: a->p.hard.lambda = v.numbers[0]; break;
    case kStage: a->p.wienerStage = std::string(v.text) == "both"; break;
    case kColourTransform:
      a->opponentGiven = std::string(v.text) == "Opponent";
      a->p.colour = a->opponentGiven ? Bm3dColour::Opponent : Bm3dColour::None;
      break;
    default:
      for (int i = 0; i < 4; ++i) a->frame[i] = static_cast<int64_t>(v.numbers[static_cast<std::size_t>(i)]) - (i < 2);
      break;
  }
}

// Reference blocks times the work of one (matching and filtering), all channels.
double stageWork(const Bm3dStage& s, int64_t M, int64_t N, int64_t C) {
  const double refs = (std::ceil(double(M) / s.step) + 1) * (std::ceil(double(N) / s.step) + 1);
  const double side = 2.0 * s.searchRadius + 1;
  const double candidates = std::min(side, double(M)) * std::min(side, double(N));
  const double block = double(s.block) * s.block;
  // Each group: the blocks' 2-D transforms both ways and the butterflies along it.
  return refs * (candidates * block + s.groupSize * block * (4.0 * s.block + 8)) * double(C);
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
  const Built& sigma = args[1];
  const bool realImage = (realDouble(image.array) || realSingle(image.array)) && C <= 16;
  const bool goodSigma = realDouble(sigma.array) && !sigma.values.empty() && sigma.values[0] > 0 &&
                         std::isfinite(sigma.values[0]);
  Asked asked;
  defaultBm3dParameters(goodSigma ? sigma.values[0] : 1.0, static_cast<int32_t>(C), &asked.p);
  asked.frame[0] = asked.frame[1] = 0;
  asked.frame[2] = M;
  asked.frame[3] = N;
  if (!realImage || !goodSigma) asked.verdict = Verdict::Bad;

  // Up to seven pairs; the top bit drops the last value (a name with none).
  const uint8_t pairs = b.byte();
  for (int i = 0; i < pairs % 8; ++i) {
    const int option = b.byte() % (kOptions + 1);  // kOptions: a name that is none
    std::string name = option < kOptions ? kNames[option] : "BlockSizes";
    const uint8_t caseBits = b.byte();
    for (std::size_t k = 0; k < name.size(); ++k)
      if (caseBits >> (k % 8) & 1) name[k] = static_cast<char>(name[k] ^ 0x20);
    args.push_back(Built{embedded::makeString(name), {}});
    if (option == kOptions) worsen(&asked, Verdict::Bad);
    const std::vector<double> good[] = {{1, 1, double(M), double(N)}, {3, 2, double(M + 5), double(N + 4)}};
    const std::vector<double> bad[] = {{0, 1, double(M), double(N)}, {1, 1, double(M) - 1, double(N)}, {1, 1, 1},
                                       {1.5, 1, double(M) + 1, double(N)}};
    const uint8_t v = b.byte();
    const int list = option < kOptions ? v % 16 : 0;
    if (option == kOptions) {
      args.push_back(b.array(1, 1, Fill::Parameter));
    } else if (option == kFrame && M * N == 0) {
      args.push_back(built(Value{good[0]}));  // no frame holds an empty image
      worsen(&asked, Verdict::Unknown);
    } else if (list < 10) {
      const Value value = option == kFrame ? Value{good[v % 2]} : kGood[option][v % kGood[option].size()];
      args.push_back(built(value));
      apply(option, value, &asked);
    } else if (list < 15) {
      const Value value = option == kFrame ? Value{bad[v % 4]} : kBad[option][v % kBad[option].size()];
      args.push_back(built(value));
      worsen(&asked, Verdict::Bad);
    } else {
      args.push_back(b.array(1, 1 + b.byte() % 4, Fill::Parameter));
      worsen(&asked, Verdict::Unknown);
    }
  }
  if (pairs & 0x80 && args.size() > 2) {
    args.pop_back();
    worsen(&asked, Verdict::Bad);
  }
  if (asked.opponentGiven && C != 3) worsen(&asked, Verdict::Bad);
  // A part of a larger image must hold a whole block of each stage it runs.
  const int32_t widest = std::max(asked.p.hard.block, asked.p.wienerStage ? asked.p.wiener.block : 0);
  if ((asked.frame[2] != M || asked.frame[3] != N) && (M < widest || N < widest)) worsen(&asked, Verdict::Bad);

  const bool counted = nlhs <= 1;
  const Bm3dParameters& p = asked.p;
  const double work = stageWork(p.hard, M, N, C) + (p.wienerStage ? 2 * stageWork(p.wiener, M, N, C) : 0);
  // The estimate runs high: 8e6 of it takes milliseconds.
  if (asked.verdict == Verdict::Good && work > 40 * kWorkBudget) return 0;
  // A value from anywhere may ask for any work: small images only.
  if (asked.verdict == Verdict::Unknown && M * N * C > 256) return 0;

  b.chooseFastPath();
  const embedded::CallResult r = callAndCheck(bm3dEntry, nlhs, counted ? nlhs : 1, args, static_cast<int>(args.size()));
  if (!counted || asked.verdict == Verdict::Unknown) return 0;
  if (r.failed != (asked.verdict == Verdict::Bad) && r.identifier != "embedded:outOfMemory") {
    std::fprintf(stderr, "fuzz check failed: %s (%s %s)\n",
                 r.failed ? "a good call was refused" : "a bad call was accepted", r.identifier.c_str(),
                 r.message.c_str());
    std::abort();
  }
  if (r.failed || nlhs == 0 || !realDouble(image.array)) return 0;
  oracle::Bm3dSettings s{};
  s.sigma = p.sigma;
  s.wienerStage = p.wienerStage;
  s.opponent = p.colour == Bm3dColour::Opponent && C == 3;
  s.hard = {p.hard.block, p.hard.step, p.hard.searchRadius, p.hard.groupSize, p.hard.threshold, p.hard.lambda};
  s.wiener = {p.wiener.block, p.wiener.step, p.wiener.searchRadius, p.wiener.groupSize, p.wiener.threshold, 0.0};
  for (int i = 0; i < 4; ++i) s.frame[i] = asked.frame[i];
  std::vector<double> expected(image.values.size());
  if (!expected.empty())
    oracle::bm3d(image.values.data(), static_cast<int32_t>(M), static_cast<int32_t>(N), static_cast<int32_t>(C), s,
                 expected.data());
  requireSameBits(expected, r.outputs[0], "bm3d output");
  return 0;
}
