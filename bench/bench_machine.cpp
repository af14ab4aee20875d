// What this machine allows, beside the workloads: the distance step's
// conversion chain alone (widen, add, round to single) on one thread and on
// every hardware thread, the mirrored search's whole fold (difference,
// square and that chain) on one thread, and the cost of one parallel phase on the parked
// workers against starting and joining threads for it. Virtual machines whose cores share floating-point units with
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

// The mirrored search's fold alone, on runs in L1 (64 rows of 10 runs of 4
// doubles, 20 KB): 4 own runs against 6 candidate runs, 12 chains of
// difference, square and the conversion chain, as the kernel orders them.
constexpr int64_t kFoldSteps = 4000000;  // per thread, 12 chains x 4 lanes each

__attribute__((target("avx2"))) float foldChains(int64_t steps, const double* runs) {
  __m128 chain[12];
  for (__m128& c : chain) c = _mm_setzero_ps();
  for (int64_t i = 0; i < steps; ++i) {
    const double* row = runs + (i & 63) * 40;
#pragma GCC unroll 6
    for (int k = 0; k < 6; ++k) {
      const __m256d theirs = _mm256_loadu_pd(row + 16 + 4 * k);
#pragma GCC unroll 4
      for (int t = 0; t < 4; ++t) {
        if (k - t < 0 || k - t >= 3) continue;
        const __m256d difference = _mm256_sub_pd(theirs, _mm256_loadu_pd(row + 4 * t));
        __m128& c = chain[t * 3 + k - t];
        c = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(c), _mm256_mul_pd(difference, difference)));
      }
    }
  }
  __m128 sum = chain[0];
  for (int j = 1; j < 12; ++j) sum = _mm_add_ps(sum, chain[j]);
  return _mm_cvtss_f32(sum);
}

double& oneThreadSeconds() {
  static double seconds = 0.0;
  return seconds;
}

void foldCeiling(benchmark::State& state) {
  if (nlstack::cpuSimdLevel() < nlstack::SimdLevel::Avx2) {
    state.SkipWithError("needs AVX2");
    return;
  }
  std::vector<double> runs(64 * 40);
  for (std::size_t i = 0; i < runs.size(); ++i) runs[i] = 1e-3 * static_cast<double>(i % 97);
  double total = 0.0;
  float sink = 0.0f;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    sink += foldChains(kFoldSteps, runs.data());
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  benchmark::DoNotOptimize(sink);
  state.counters["lane_steps_per_s"] = kFoldSteps * 48.0 * static_cast<double>(state.iterations()) / total;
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

// One parallel phase of one range per thread on every available core:
// right after the previous phase (workers still looking for work), after the
// workers have parked (2 ms apart, outside the timing), and, for comparison,
// with std::threads started and joined in the phase as each call once did.
// Ranges are empty, or of 20 us of work each (the phase's cost is then the
// time beyond 20 us: counter overhead_us).
enum class Phase { BackToBack, FromParked, StartAndJoin };

void parallelPhase(benchmark::State& state, Phase phase, bool work) {
  const int threads = nlstack::availableCores();
  const double oldFloor = nlstack::setMinimumWorkPerThread(0);
  std::atomic<int64_t> ranges{0};
  auto body = [&](int64_t begin, int64_t end) {
    ranges += end - begin;
    if (!work) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    while (std::chrono::steady_clock::now() < until) {
    }
  };
  double total = 0;
  nlstack::parallelRanges(threads, threads, body);  // workers started
  for (auto _ : state) {
    if (phase == Phase::FromParked) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto start = std::chrono::steady_clock::now();
    if (phase == Phase::StartAndJoin) {
      std::vector<std::thread> workers;
      for (int t = 1; t < threads; ++t) workers.emplace_back([&, t] { body(t, t + 1); });
      body(0, 1);
      for (std::thread& w : workers) w.join();
    } else {
      nlstack::parallelRanges(threads, threads, body);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    total += seconds;
    state.SetIterationTime(seconds);
  }
  nlstack::setMinimumWorkPerThread(oldFloor);
  state.counters["threads"] = threads;
  if (work) state.counters["overhead_us"] = total / static_cast<double>(state.iterations()) * 1e6 - 20;
}

BENCHMARK_CAPTURE(conversionCeiling, one_thread, false)
    ->Name("ceiling/conversion_chain_1_thread")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(conversionCeiling, all_threads, true)
    ->Name("ceiling/conversion_chain_all_threads")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(foldCeiling)->Name("ceiling/mirrored_fold_1_thread")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parallelPhase, back_to_back, Phase::BackToBack, false)
    ->Name("ceiling/phase_all_threads_back_to_back")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(parallelPhase, from_parked, Phase::FromParked, false)
    ->Name("ceiling/phase_all_threads_from_parked")->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(parallelPhase, start_and_join, Phase::StartAndJoin, false)
    ->Name("ceiling/phase_all_threads_start_and_join")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(parallelPhase, back_to_back_20us, Phase::BackToBack, true)
    ->Name("ceiling/phase_all_threads_back_to_back_20us_ranges")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(parallelPhase, from_parked_20us, Phase::FromParked, true)
    ->Name("ceiling/phase_all_threads_from_parked_20us_ranges")->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(parallelPhase, start_and_join_20us, Phase::StartAndJoin, true)
    ->Name("ceiling/phase_all_threads_start_and_join_20us_ranges")->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
