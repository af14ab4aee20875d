// nlmeans's own choices: the risk of every candidate setting bit for bit
// against the literal oracle on random images (ties, NaN, Inf, huge values,
// odd sizes, borders, colour) at every vector level and several thread
// counts; the settings a call chooses, its output and the settings it reports
// against the oracle's; one sigma per channel against the literal call on the
// scaled channels; the noise estimate against its literal restatement, and
// near the true sigma of white noise.
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "nlmeans/nlmeans_adapt.h"
#include "random_images.h"
#include "runtime/parallel.h"
#include "simd_levels.h"
#include "test_support.h"
#include "tests/oracle/literal_nlmeans.h"
#include "tests/oracle/literal_nlmeans_adapt.h"

namespace nlstack::testing {
namespace {

using embedded::callEntry;
using embedded::makeDouble;
using embedded::makeDoubleOfDimensions;
using embedded::makeRow;
using embedded::makeString;

class NlmeansAdaptTest : public HostTest {
 protected:
  void SetUp() override { previous_ = setMinimumWorkPerThread(0); }
  void TearDown() override { setMinimumWorkPerThread(previous_); }
  double previous_ = 0;
};

const mxArray* imageArray(int32_t M, int32_t N, int32_t C, const std::vector<double>& values) {
  return C == 1 ? makeDouble(M, N, values)
                : makeDoubleOfDimensions({std::size_t(M), std::size_t(N), std::size_t(C)}, values);
}

std::vector<const nlmeanskernels::KernelSet*> kernelSets() {
  std::vector<const nlmeanskernels::KernelSet*> sets;
  for (SimdLevel level : supportedLevels()) sets.push_back(&nlmeansKernelsFor(level));
#if defined(NLSTACK_HAVE_EMULATED_AVX512)
  if (emulated::avx512Runs()) sets.push_back(&emulated::avx512NlmeansKernels());
#endif
  return sets;
}

// A piecewise-constant scene under white noise of sigma, C channels.
std::vector<double> noisyScene(int32_t M, int32_t N, int32_t C, double sigma, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> v(std::size_t(M) * N * C);
  for (int32_t ch = 0; ch < C; ++ch)
    for (int32_t c = 0; c < N; ++c)
      for (int32_t r = 0; r < M; ++r)
        v[std::size_t(ch) * M * N + r + std::size_t(c) * M] = 0.2 * ((r / 9 + c / 7 + ch) % 4) + sigma * noise(rng);
  return v;
}

struct RiskCase {
  int32_t M, N, C;
  Values values;
  double sigma;
};

// One tile and less, several tiles down and across with partial ones, one
// column, colour, NaN and Inf.
const RiskCase kRiskCases[] = {
    {1, 1, 1, Values::Smooth, 0.1},  {5, 7, 1, Values::Ties, 0.5},     {70, 40, 1, Values::Smooth, 0.1},
    {130, 33, 1, Values::Wide, 2.0}, {66, 35, 3, Values::Special, 0.3}, {40, 1, 2, Values::Ties, 0.4},
    {36, 70, 1, Values::Special, 0.2},
};

TEST_F(NlmeansAdaptTest, RisksAgreeWithTheLiteralEstimateBitForBitAtEveryLevelAndThreadCount) {
  uint64_t seed = 41;
  for (const RiskCase& k : kRiskCases) {
    const std::vector<double> image = randomValues(std::size_t(k.M) * k.N * k.C, k.values, seed++);
    const int32_t widest = std::max(k.M, k.N) - 1;
    const std::vector<oracle::Setting> settings = {{2, std::min(7, widest), 0.7 * k.sigma},
                                                   {1, std::min(10, widest), 0.7 * k.sigma},
                                                   {3, std::min(4, widest), 0.55 * k.sigma},
                                                   {0, std::min(2, widest), k.sigma}};
    std::vector<NlmeansCandidate> candidates;
    for (const oracle::Setting& s : settings) candidates.push_back({s.pr, s.ws, s.h});
    const std::vector<double> expected = oracle::nlmeansRisks(image.data(), k.M, k.N, k.C, k.sigma, settings);
    ASSERT_EQ(expected.size(), riskSampleTiles(k.M, k.N).size() * settings.size());
    for (const nlmeanskernels::KernelSet* set : kernelSets())
      for (const char* threads : {"1", "3", "7"}) {
        SCOPED_TRACE(std::to_string(k.M) + " x " + std::to_string(k.N) + " x " + std::to_string(k.C) + ", " +
                     simdLevelName(set->level) + ", " + threads + " threads");
        ScopedEnv env("NLSTACK_THREADS", threads);
        std::vector<double> risks(expected.size());
        nlmeansRisks(*set, image.data(), k.M, k.N, k.C, k.sigma, candidates, risks.data());
        EXPECT_SAME_BITS(expected, risks);
      }
  }
}

// On a scene under noise the estimate tracks the true squared error: the
// risk of each setting over the sample within 10% of it.
TEST_F(NlmeansAdaptTest, RiskEstimatesTheSquaredError) {
  const int32_t M = 128, N = 96;
  const double sigma = 0.1;
  const std::vector<double> clean = noisyScene(M, N, 1, 0.0, 1), noisy = noisyScene(M, N, 1, sigma, 1);
  for (const oracle::Setting& s : {oracle::Setting{2, 7, 0.07}, oracle::Setting{1, 5, 0.1}}) {
    std::vector<double> out(noisy.size()), risks(riskSampleTiles(M, N).size());
    oracle::nlmeans(noisy.data(), M, N, 1, s.pr, s.ws, sigma, s.h, 0, out.data());
    nlmeansRisks(nlmeansKernelsFor(activeSimdLevel()), noisy.data(), M, N, 1, sigma, {{s.pr, s.ws, s.h}},
                 risks.data());
    double risk = 0.0, error = 0.0;
    for (double r : risks) risk += r;
    // The sample's pixels: every eighth column from the second of each tile.
    for (int32_t c = 0; c < N; ++c)
      for (int32_t r = 0; r < M && c % 32 % 8 == 1; ++r) {
        const double e = out[r + c * M] - clean[r + c * M];
        error += e * e;
      }
    EXPECT_NEAR(risk / error, 1.0, 0.1) << "pr " << s.pr << ", ws " << s.ws;
  }
}

struct ChoiceCase {
  int32_t M, N, C;
  double sigma;
  uint64_t seed;
};

// The call's choice is the oracle's, its output the literal call's at that
// choice, and the settings it reports are that choice; without sigma the
// same with the literal estimate.
TEST_F(NlmeansAdaptTest, ChoosesTheLiteralSettingsAndReportsThem) {
  const ChoiceCase cases[] = {{70, 40, 1, 0.1, 3}, {64, 65, 1, 0.3, 4}, {40, 36, 3, 0.1, 5}, {9, 6, 2, 0.2, 6}};
  for (const ChoiceCase& k : cases)
    for (bool estimate : {false, true}) {
      const std::vector<double> image = noisyScene(k.M, k.N, k.C, k.sigma, k.seed);
      std::vector<double> sigmas(std::size_t(k.C), k.sigma);
      if (estimate) sigmas = oracle::noiseSigma(image.data(), k.M, k.N, k.C);
      // The channels' estimates differ: the call scales them to their mean.
      double mean = sigmas[0];
      bool same = true;
      for (int32_t ch = 1; ch < k.C; ++ch) {
        mean = mean + sigmas[ch];
        same = same && sigmas[ch] == sigmas[0];
      }
      mean = same ? sigmas[0] : mean / k.C;
      std::vector<double> scaled = image;
      for (int32_t ch = 0; ch < k.C; ++ch)
        for (std::size_t i = 0; i < std::size_t(k.M) * k.N; ++i)
          scaled[ch * std::size_t(k.M) * k.N + i] = same ? image[ch * std::size_t(k.M) * k.N + i]
                                                         : image[ch * std::size_t(k.M) * k.N + i] * (mean / sigmas[ch]);
      const oracle::Setting chosen = oracle::nlmeansChoice(scaled.data(), k.M, k.N, k.C, mean);
      std::vector<double> expected(image.size());
      oracle::nlmeans(scaled.data(), k.M, k.N, k.C, chosen.pr, chosen.ws, mean, chosen.h, 0, expected.data());
      for (int32_t ch = 0; ch < k.C && !same; ++ch)
        for (std::size_t i = 0; i < std::size_t(k.M) * k.N; ++i)
          expected[ch * std::size_t(k.M) * k.N + i] = expected[ch * std::size_t(k.M) * k.N + i] / (mean / sigmas[ch]);
      std::vector<double> settings = {double(chosen.pr), double(chosen.ws), chosen.h};
      settings.insert(settings.end(), sigmas.begin(), sigmas.end());
      for (const TestLevel& level : testLevels())
        for (const char* threads : {"1", "4"}) {
          SCOPED_TRACE(std::to_string(k.M) + " x " + std::to_string(k.N) + " x " + std::to_string(k.C) +
                       (estimate ? ", estimated, " : ", ") + level.name() + ", " + threads + " threads");
          ScopedLevel scoped(level);
          ScopedEnv env("NLSTACK_THREADS", threads);
          std::vector<const mxArray*> inputs = {imageArray(k.M, k.N, k.C, image)};
          if (!estimate) inputs.push_back(makeRow({k.sigma}));
          const auto result = callEntry(nlmeansEntry, 2, inputs);
          ASSERT_FALSE(result.failed) << result.message;
          EXPECT_SAME_BITS(expected, embedded::arrayValues(result.outputs[0]));
          EXPECT_SAME_BITS(settings, embedded::arrayValues(result.outputs[1]));
          embedded::resetHost();
        }
    }
}

// A clearly better setting is taken: a flat scene under noise wants the
// largest patches and h the candidates offer.
TEST_F(NlmeansAdaptTest, TakesASettingClearlyBetterThanTheFirst) {
  const int32_t M = 512, N = 512;
  std::mt19937_64 rng(9);
  std::normal_distribution<double> noise(0.0, 0.1);
  std::vector<double> flat(std::size_t(M) * N);
  for (double& v : flat) v = 0.5 + noise(rng);
  const auto result = callEntry(nlmeansEntry, 2, {makeDouble(M, N, flat), makeRow({0.1})});
  ASSERT_FALSE(result.failed) << result.message;
  const std::vector<double> settings = embedded::arrayValues(result.outputs[1]);
  EXPECT_EQ(settings[0], 3);
  EXPECT_EQ(settings[1], 10);
  EXPECT_GT(settings[2], 0.7 * 0.1);
}

// Channels of different noise: scaled to their mean sigma, denoised
// together, scaled back.
TEST_F(NlmeansAdaptTest, OneSigmaPerChannelAgreesWithTheScaledLiteralCall) {
  const int32_t M = 67, N = 35, C = 3;
  const std::vector<double> image = randomValues(std::size_t(M) * N * C, Values::Special, 12);
  const double sigma[3] = {0.1, 0.3, 0.2};
  const double mean = ((sigma[0] + sigma[1]) + sigma[2]) / 3;
  const std::size_t MN = std::size_t(M) * N;
  std::vector<double> scaled(image.size()), expected(image.size());
  for (int32_t ch = 0; ch < C; ++ch)
    for (std::size_t i = 0; i < MN; ++i) scaled[ch * MN + i] = image[ch * MN + i] * (mean / sigma[ch]);
  oracle::nlmeans(scaled.data(), M, N, C, 1, 3, mean, 0.15, 0, expected.data());
  for (int32_t ch = 0; ch < C; ++ch)
    for (std::size_t i = 0; i < MN; ++i) expected[ch * MN + i] = expected[ch * MN + i] / (mean / sigma[ch]);
  for (const TestLevel& level : testLevels()) {
    SCOPED_TRACE(level.name());
    ScopedLevel scoped(level);
    const auto result = callEntry(nlmeansEntry, 1,
                                  {imageArray(M, N, C, image), makeRow({sigma[0], sigma[1], sigma[2]}),
                                   makeString("PatchRadius"), makeRow({1}), makeString("SearchRadius"), makeRow({3}),
                                   makeString("h"), makeRow({0.15})});
    ASSERT_FALSE(result.failed) << result.message;
    EXPECT_SAME_BITS(expected, embedded::arrayValues(result.outputs[0]));
    embedded::resetHost();
  }
}

TEST_F(NlmeansAdaptTest, NoiseSigmaAgreesWithTheLiteralEstimateOnEveryThreadCount) {
  struct Shape {
    int32_t M, N, C;
    Values values;
  };
  const Shape shapes[] = {{1, 1, 1, Values::Smooth}, {3, 9, 1, Values::Ties},  {4, 4, 1, Values::Wide},
                          {37, 23, 2, Values::Special}, {64, 129, 3, Values::Smooth}, {50, 51, 1, Values::Ties}};
  uint64_t seed = 70;
  for (const Shape& s : shapes) {
    const std::vector<double> image = randomValues(std::size_t(s.M) * s.N * s.C, s.values, seed++);
    const std::vector<double> expected = oracle::noiseSigma(image.data(), s.M, s.N, s.C);
    for (const char* threads : {"1", "3", "8"}) {
      SCOPED_TRACE(std::to_string(s.M) + " x " + std::to_string(s.N) + " x " + std::to_string(s.C) + ", " + threads +
                   " threads");
      ScopedEnv env("NLSTACK_THREADS", threads);
      const auto result = callEntry(noise_sigmaEntry, 1, {imageArray(s.M, s.N, s.C, image)});
      ASSERT_FALSE(result.failed) << result.message;
      EXPECT_EQ(embedded::arrayDimensions(result.outputs[0]), (std::vector<std::size_t>{1, std::size_t(s.C)}));
      EXPECT_SAME_BITS(expected, embedded::arrayValues(result.outputs[0]));
      embedded::resetHost();
    }
  }
}

// White noise over a smooth ramp: each channel's estimate within 3% of its sigma.
TEST_F(NlmeansAdaptTest, NoiseSigmaFindsTheSigmaOfWhiteNoise) {
  const int32_t M = 256, N = 200;
  const double sigmas[2] = {0.05, 0.2};
  std::mt19937_64 rng(17);
  std::vector<double> image(std::size_t(M) * N * 2);
  for (int32_t ch = 0; ch < 2; ++ch) {
    std::normal_distribution<double> noise(0.0, sigmas[ch]);
    for (int32_t c = 0; c < N; ++c)
      for (int32_t r = 0; r < M; ++r)
        image[ch * std::size_t(M) * N + r + std::size_t(c) * M] = (r + c) / 500.0 + noise(rng);
  }
  const auto result = callEntry(noise_sigmaEntry, 1, {imageArray(M, N, 2, image)});
  ASSERT_FALSE(result.failed) << result.message;
  const std::vector<double> estimate = embedded::arrayValues(result.outputs[0]);
  for (int ch = 0; ch < 2; ++ch) EXPECT_NEAR(estimate[ch] / sigmas[ch], 1.0, 0.03) << "channel " << ch;
}

}  // namespace
}  // namespace nlstack::testing
