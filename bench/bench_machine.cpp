// What this machine allows, beside the workloads: the distance step's
// conversion chain alone (widen, add, round to single) on one thread and on
// every hardware thread, and the cost of starting and joining the workers of
// one call. Virtual machines whose cores share floating-point units with
// their neighbours scale this chain, and so the matching workloads, well
// below their core count; x_one_thread shows by how much.
#include <benchmark/benchmark.h>

#include <immintrin.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/parallel.h"
#include "runtime/simd_level.h"

namespace {

constexpr int64_t kSteps = 20000000;  // per thread, 8 chains x 4 lanes each

__attribute__((target("avx2"))) float conversionChains(int64_t steps) {
  __m128 chain[8];
  for (__m128& c : chain) c = _mm_setzero_ps();
  const __m256d square = _mm256_set1_pd(1e-9);
  for (int64_t i = 0; i < steps; ++i)
#pragma GCC unroll 8
    for (__m128& c : chain) c = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(c), square));
  __m128 sum = chain[0];
  for (int j = 1; j < 8; ++j) sum = _mm_add_ps(sum, chain[j]);
  return _mm_cvtss_f32(sum);
}

double& oneThreadSeconds() {
  static double seconds = 0.0;
  return seconds;
}

void conversionCeiling(benchmark::State& state, bool allThreads) {
  if (nlstack::cpuSimdLevel() < nlstack::SimdLevel::Avx2) {
    state.SkipWithError("needs AVX2");
    return;
  }
  const int threads = allThreads ? static_cast<int>(std::thread::hardware_concurrency()) : 1;
  double total = 0.0;
  for (auto _ : state) {
    std::vector<float> sink(threads);
    const auto start = std::chrono::steady_clock::now();
    nlstack::parallelRanges(threads, threads, [&](int64_t begin, int64_t end) {
      for (int64_t t = begin; t < end; ++t) sink[t] = conversionChains(kSteps);
    });
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(sink.data());
  }
  const double seconds = total / static_cast<double>(state.iterations());
  if (!allThreads) oneThreadSeconds() = seconds;
  state.counters["threads"] = threads;
  state.counters["lane_steps_per_s_per_core"] = kSteps * 32.0 / seconds;
  if (allThreads && oneThreadSeconds() > 0) state.counters["x_one_thread"] = threads * oneThreadSeconds() / seconds;
}

void threadStart(benchmark::State& state) {
  const int threads = static_cast<int>(std::thread::hardware_concurrency());
  std::atomic<int64_t> ranges{0};
  for (auto _ : state)
    nlstack::parallelRanges(threads, threads, [&](int64_t begin, int64_t end) { ranges += end - begin; });
  state.counters["threads"] = threads;
}

BENCHMARK_CAPTURE(conversionCeiling, one_thread, false)
    ->Name("ceiling/conversion_chain_1_thread")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(conversionCeiling, all_threads, true)
    ->Name("ceiling/conversion_chain_all_threads")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(threadStart)->Name("ceiling/start_and_join_all_threads")->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
