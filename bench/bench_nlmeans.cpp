// nlmeans workloads: a 512 x 512 grey photograph-like image with Gaussian
// noise of sigma 0.1 (a colour one, three channels, and a 2048 x 2048 one), the module's
// defaults, through its entry on one thread and on every hardware thread,
// side by side in one run.
//   NL-means/512x512/fast_1_thread, fast_all_threads, 512x512x3/colour_all_threads,
//   2048x2048/fast_all_threads
// Counters: shifts_per_s = pixel-shift pairs weighed per second;
// x_one_thread = the one-thread time over this row's. On a shared machine
// run with --benchmark_repetitions=5 and quote the _min rows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/embedded/embedded_host.h"
#include "host/module_entries.h"
#include "nlmeans/nlmeans_options.h"
#include "runtime/parallel.h"

namespace {


std::vector<double> noisyImage(int32_t kSide, int32_t channels) {
  std::vector<double> image(std::size_t(kSide) * kSide * channels);
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 0.1);
  for (int32_t ch = 0; ch < channels; ++ch)
    for (int c = 0; c < kSide; ++c)
      for (int r = 0; r < kSide; ++r) {
        const double x = c / double(kSide), y = r / double(kSide);
        double v = 0.45 + 0.25 * std::sin(6.0 * x + 2.0 * y + ch) * std::cos(4.0 * y - x);
        if ((x - 0.3) * (x - 0.3) + (y - 0.6) * (y - 0.6) < 0.04) v += 0.3;
        v += 0.05 * std::sin(40.0 * x) * std::sin(37.0 * y);
        image[r + c * std::size_t(kSide) + ch * std::size_t(kSide) * kSide] = v + noise(rng);
      }
  return image;
}

double& oneThreadSeconds() {
  static double seconds = 0;
  return seconds;
}

void runNlmeans(benchmark::State& state, int32_t kSide, int32_t channels, bool allThreads) {
  const std::vector<double> image = noisyImage(kSide, channels);
  const int threads = allThreads ? nlstack::availableCores() : 1;
  setenv("NLSTACK_THREADS", std::to_string(threads).c_str(), 1);
  double best = 1e30;
  for (auto _ : state) {
    state.PauseTiming();
    nlstack::embedded::resetHost();
    const mxArray* in =
        channels == 1 ? nlstack::embedded::makeDouble(kSide, kSide, image)
                      : nlstack::embedded::makeDoubleOfDimensions({std::size_t(kSide), std::size_t(kSide),
                                                                   std::size_t(channels)}, image);
    const mxArray* sigma = nlstack::embedded::makeRow({0.1});
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const auto result = nlstack::embedded::callEntry(nlstack::nlmeansEntry, 1, {in, sigma});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result.failed) state.SkipWithError(result.message.c_str());
    best = seconds < best ? seconds : best;
  }
  unsetenv("NLSTACK_THREADS");
  const double window = 2.0 * nlstack::kDefaultSearchRadius + 1.0;
  state.counters["shifts_per_s"] =
      benchmark::Counter(double(kSide) * kSide * (window * window - 1), benchmark::Counter::kIsIterationInvariantRate);
  if (kSide == 512 && channels == 1) {
    if (!allThreads && (oneThreadSeconds() == 0 || best < oneThreadSeconds())) oneThreadSeconds() = best;
    if (allThreads && oneThreadSeconds() > 0) state.counters["x_one_thread"] = oneThreadSeconds() / best;
  }
}

const bool registered = [] {
  benchmark::RegisterBenchmark("NL-means/512x512/fast_1_thread", runNlmeans, 512, 1, false)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("NL-means/512x512/fast_all_threads", runNlmeans, 512, 1, true)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("NL-means/512x512x3/colour_all_threads", runNlmeans, 512, 3, true)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("NL-means/2048x2048/fast_all_threads", runNlmeans, 2048, 1, true)
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
