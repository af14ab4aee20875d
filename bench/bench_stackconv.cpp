// stackgather / stackscatter / stackfiltergrad workloads: the literal stage,
// the fast path on one thread and on every hardware thread, side by side in
// one run.
//   W-gather, W-scatter, W-filtergrad: a 256 x 256 natural-looking image,
//   filter size (7, 7, 9), B = 8 (and their B = 1 variants), over the stack
//   peerseek gives with filter size (3, 3, 4) and search radius 10, table
//   transposed. The filter gradient is taken against the scatter's images.
//   W-stack-scan: the entries' scan of that stack for values that are no
//   pixel index, which every call makes; x_of_gather_B1 = its time over the
//   fastest W-gather/B=1 call (the cheapest convolution of the workload).
// Counters: madds = multiply-adds of the workload; madds_per_s_per_core =
// throughput divided by the threads used; x_literal = speed-up over the
// literal stage, x_one_thread = all threads over the fast path on one thread
// (both against the fastest repetition of the reference so far), x_one_run =
// the transpose split as for all threads but on one, over one thread's time
// (what the split costs in pixels scanned again). The level_* rows run one
// level's own kernels on one thread, whatever the dispatch would pick, beside
// fast_1_thread (the dispatched kernels; counter level: 0 portable, 1 avx2,
// 2 avx512, as the dispatch record gives it). On a shared machine run with
// --benchmark_repetitions=5 and quote the _min rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/argument_checks.h"
#include "host/embedded/embedded_host.h"
#include "host/module_entries.h"
#include "runtime/dispatch_record.h"
#include "runtime/parallel.h"
#include "runtime/simd_level.h"
#include "stackconv/stack_convolve.h"
#include "stackconv/stack_convolve_adjoint.h"
#include "stackconv/stack_convolve_plan.h"
#include "stackconv/stack_filter_grad.h"
#include "tests/oracle/literal_filtergrad.h"
#include "tests/oracle/literal_stackconv.h"

namespace {

using nlstack::HalfSizes;

constexpr int32_t kM = 256, kN = 256;
constexpr HalfSizes kHalf{3, 3, 4};  // filter size (7, 7, 9)
constexpr double kFilterSize[3] = {7, 7, 9};  // as the oracle takes it
constexpr int64_t kTaps = 7 * 7 * 9;

// Smooth shapes, edges and a little texture, values in [0, 1].
std::vector<double> naturalImage() {
  std::vector<double> image(kM * kN);
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 0.02);
  for (int c = 0; c < kN; ++c)
    for (int r = 0; r < kM; ++r) {
      const double x = c / double(kN), y = r / double(kM);
      double v = 0.45 + 0.25 * std::sin(6.0 * x + 2.0 * y) * std::cos(4.0 * y - x);
      if ((x - 0.3) * (x - 0.3) + (y - 0.6) * (y - 0.6) < 0.04) v += 0.3;  // a disc
      if (x > 0.65 && y < 0.35) v -= 0.25;                                  // a block
      v += 0.05 * std::sin(40.0 * x) * std::sin(37.0 * y) + noise(rng);    // texture
      image[r + c * kM] = v < 0 ? 0 : (v > 1 ? 1 : v);
    }
  return image;
}

struct Workload {
  std::vector<double> image, stack, bank, images;
};

// peerseek's neighbour table transposed: row pix, column = rank.
const Workload& workload() {
  static const Workload w = [] {
    Workload w;
    w.image = naturalImage();
    nlstack::embedded::resetHost();
    auto result = nlstack::embedded::callEntry(
        nlstack::peerseekEntry, 2,
        {nlstack::embedded::makeDouble(kM, kN, w.image), nlstack::embedded::makeRow({3, 3, 4}),
         nlstack::embedded::makeRow({10})});
    const std::vector<double> table = nlstack::embedded::arrayValues(result.outputs[0]);  // 9 x MN
    const int64_t MN = int64_t{kM} * kN, K = 9;
    w.stack.resize(MN * K);
    for (int64_t pix = 0; pix < MN; ++pix)
      for (int64_t k = 0; k < K; ++k) w.stack[pix + k * MN] = table[k + pix * K];
    nlstack::embedded::resetHost();
    std::mt19937 rng(11);
    std::normal_distribution<double> weight(0.0, 0.05);
    w.bank.resize(kTaps * 8);
    for (double& x : w.bank) x = weight(rng);
    w.images.resize(MN * 8);
    for (int64_t b = 0; b < 8; ++b)
      for (int64_t pix = 0; pix < MN; ++pix) w.images[pix + b * MN] = w.image[(pix * (b + 1)) % MN];
    return w;
  }();
  return w;
}

// SplitOneThread: the transpose with its output split into the runs of all
// threads, on one thread: what the split alone costs. All threads also after
// 1 ms without a call (the workers parked, as between calls of a user's
// script), and both with the pool as it was before (workers woken by two from
// each, none ahead of a call): the short calls are the ones that wait on the
// workers.
enum class Variant {
  Literal,
  FastOneThread,
  FastAllThreads,
  AllThreadsOldPool,
  AfterIdle,
  AfterIdleOldPool,
  SplitOneThread,
  LevelPortable,
  LevelAvx2,
  LevelAvx512
};
bool isLevel(Variant variant) {
  return variant == Variant::LevelPortable || variant == Variant::LevelAvx2 || variant == Variant::LevelAvx512;
}
nlstack::SimdLevel levelOf(Variant variant) {
  return variant == Variant::LevelAvx512 ? nlstack::SimdLevel::Avx512
         : variant == Variant::LevelAvx2 ? nlstack::SimdLevel::Avx2
                                         : nlstack::SimdLevel::Portable;
}
enum class Stage { Gather, Scatter, FilterGrad };
const char* stageName(Stage stage) {
  switch (stage) {
    case Stage::Gather: return "gather";
    case Stage::Scatter: return "scatter";
    case Stage::FilterGrad: return "filtergrad";
  }
  return "";
}

// Seconds per call of each (workload, variant), so later variants can report
// ratios; benchmarks run in registration order, literal first.
std::map<std::string, double>& secondsPerCall() {
  static std::map<std::string, double> seconds;
  return seconds;
}

void runWorkload(benchmark::State& state, Stage stage, int32_t B, Variant variant) {
  const Workload& w = workload();
  const int64_t MN = int64_t{kM} * kN;
  const int allThreads = static_cast<int>(std::thread::hardware_concurrency());
  const bool onAllThreads = variant != Variant::Literal && variant != Variant::FastOneThread &&
                            variant != Variant::SplitOneThread && !isLevel(variant);
  const bool afterIdle = variant == Variant::AfterIdle || variant == Variant::AfterIdleOldPool;
  nlstack::detail::PoolTuning tuning;
  if (variant == Variant::AllThreadsOldPool || variant == Variant::AfterIdleOldPool)
    tuning = nlstack::detail::PoolTuning{2, 2, false, 60, 30};
  const nlstack::detail::PoolTuning defaults = nlstack::detail::setPoolTuning(tuning);
  const int threads = onAllThreads ? allThreads : 1;
  setenv("NLSTACK_THREADS", std::to_string(threads).c_str(), 1);
  std::vector<double> out(stage == Stage::FilterGrad ? kTaps * B : MN * B);
  const bool literalStage = variant == Variant::Literal;
  const nlstack::SimdLevel level = levelOf(variant);
  const bool ownLevel = isLevel(variant);
  nlstack::clearDispatchRecord();
  double total = 0;
  for (auto _ : state) {
    std::fill(out.begin(), out.end(), 0.0);
    if (afterIdle) {
      state.PauseTiming();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      state.ResumeTiming();
    }
    const auto start = std::chrono::steady_clock::now();
    switch (stage) {
      case Stage::Gather:
        if (literalStage)
          nlstack::oracle::stackConvolve(w.image.data(), kM, kN, w.bank.data(), B, kFilterSize, w.stack.data(), out.data());
        else if (ownLevel)
          nlstack::stackConvolveWith(nlstack::kernelSetFor(level), w.image.data(), kM, kN, w.bank.data(), B, kHalf,
                                     w.stack.data(), out.data());
        else
          nlstack::stackConvolve(w.image.data(), kM, kN, w.bank.data(), B, kHalf, w.stack.data(), out.data());
        break;
      case Stage::Scatter:
        if (literalStage)
          nlstack::oracle::stackConvolveAdjoint(w.images.data(), w.bank.data(), B, kFilterSize, kM, kN, w.stack.data(),
                                                out.data());
        else if (ownLevel)
          nlstack::stackConvolveAdjointWith(nlstack::kernelSetFor(level), w.images.data(), w.bank.data(), B, kHalf, kM,
                                            kN, w.stack.data(), out.data());
        else if (variant == Variant::SplitOneThread)
          nlstack::stackConvolveAdjointWith(nlstack::dispatchedKernelSet(), w.images.data(), w.bank.data(), B, kHalf, kM,
                                            kN, w.stack.data(), out.data(), allThreads);
        else
          nlstack::stackConvolveAdjoint(w.images.data(), w.bank.data(), B, kHalf, kM, kN, w.stack.data(), out.data());
        break;
      case Stage::FilterGrad:
        if (literalStage)
          nlstack::oracle::stackFilterGrad(w.image.data(), kM, kN, w.images.data(), B, kFilterSize, w.stack.data(),
                                           out.data());
        else if (ownLevel)
          nlstack::stackFilterGradWith(nlstack::gradKernelSetFor(level), w.image.data(), kM, kN, w.images.data(), B,
                                       kHalf, w.stack.data(), out.data());
        else
          nlstack::stackFilterGrad(w.image.data(), kM, kN, w.images.data(), B, kHalf, w.stack.data(), out.data());
        break;
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  unsetenv("NLSTACK_THREADS");
  nlstack::detail::setPoolTuning(defaults);
  const double perCall = total / static_cast<double>(state.iterations());
  const double madds = static_cast<double>(MN) * kTaps * B;
  const std::string name = std::string(stageName(stage)) + std::to_string(B);
  auto& seconds = secondsPerCall();
  const std::string key = name + std::to_string(static_cast<int>(variant));
  if (seconds.count(key) == 0 || perCall < seconds[key]) seconds[key] = perCall;  // fastest repetition so far
  state.counters["madds"] = madds;
  state.counters["threads"] = threads;
  state.counters["madds_per_s_per_core"] = madds / perCall / threads;
  const nlstack::DispatchSite site = stage == Stage::Gather    ? nlstack::DispatchSite::StackGather
                                     : stage == Stage::Scatter ? nlstack::DispatchSite::StackScatter
                                                               : nlstack::DispatchSite::FilterGrad;
  nlstack::SimdLevel started;
  if (!literalStage && nlstack::lastDispatch(site, &started)) state.counters["level"] = static_cast<int>(started);
  auto literal = seconds.find(name + std::to_string(static_cast<int>(Variant::Literal)));
  if (variant != Variant::Literal && literal != seconds.end()) state.counters["x_literal"] = literal->second / perCall;
  auto one = seconds.find(name + std::to_string(static_cast<int>(Variant::FastOneThread)));
  if (onAllThreads && one != seconds.end()) state.counters["x_one_thread"] = one->second / perCall;
  // How much more one thread takes with the output in all threads' runs.
  if (variant == Variant::SplitOneThread && one != seconds.end()) state.counters["x_one_run"] = perCall / one->second;
}

void registerAll() {
  struct Entry {
    const char* name;
    Stage stage;
    int32_t B;
  };
  const Entry entries[] = {{"W-gather", Stage::Gather, 8},         {"W-gather/B=1", Stage::Gather, 1},
                           {"W-scatter", Stage::Scatter, 8},       {"W-scatter/B=1", Stage::Scatter, 1},
                           {"W-filtergrad", Stage::FilterGrad, 8}, {"W-filtergrad/B=1", Stage::FilterGrad, 1}};
  const std::pair<const char*, Variant> variants[] = {
      {"literal", Variant::Literal},
      {"level_portable", Variant::LevelPortable},
      {"level_avx2", Variant::LevelAvx2},
      {"level_avx512", Variant::LevelAvx512},
      {"fast_1_thread", Variant::FastOneThread},
      {"fast_all_threads", Variant::FastAllThreads},
      {"fast_all_threads/old_pool", Variant::AllThreadsOldPool},
      {"fast_all_threads/after_1ms_idle", Variant::AfterIdle},
      {"fast_all_threads/after_1ms_idle/old_pool", Variant::AfterIdleOldPool},
      {"all_threads_runs_on_1_thread", Variant::SplitOneThread}};
  for (const Entry& e : entries)
    for (const auto& [label, variant] : variants) {
      if (variant == Variant::SplitOneThread && e.stage != Stage::Scatter) continue;
      if (isLevel(variant) && levelOf(variant) > nlstack::cpuSimdLevel()) continue;
      benchmark::RegisterBenchmark((std::string(e.name) + "/" + label).c_str(),
                                   [e, variant = variant](benchmark::State& s) { runWorkload(s, e.stage, e.B, variant); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->MinTime(variant == Variant::Literal ? 0.1 : 0.5)
          // The machine may be shared: with --benchmark_repetitions, the
          // fastest repetition is the figure to quote.
          ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
    }
}

void stackScan(benchmark::State& state) {
  const Workload& w = workload();
  const int64_t MN = int64_t{kM} * kN;
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    nlstack::warnStackOutOfRange(w.stack.data(), "stack", kHalf.hn, MN);
      total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::ClobberMemory();
  }
  const double perCall = total / static_cast<double>(state.iterations());
  double cheapest = 0;
  for (const auto& [key, seconds] : secondsPerCall())
    if (key.rfind("gather1", 0) == 0 && (cheapest == 0 || seconds < cheapest)) cheapest = seconds;
  if (cheapest > 0) state.counters["x_of_gather_B1"] = perCall / cheapest;
}

const bool registered = (registerAll(), benchmark::RegisterBenchmark("W-stack-scan", stackScan)
                                            ->Unit(benchmark::kMillisecond)
                                            ->UseRealTime()
                                            ->ComputeStatistics("min", [](const std::vector<double>& v) {
                                              return *std::min_element(v.begin(), v.end());
                                            }),
                         true);

}  // namespace
