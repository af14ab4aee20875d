// What this machine allows, beside the workloads: the distance step's
// conversion chain alone (widen, add, round to single) on one thread and on
// every hardware thread, the memory bandwidth of a read-modify-write stream
// on one thread and on every hardware thread, the mirrored search's whole fold
// (difference, square and that chain) on one thread (and both folds on 8
// lanes, as the AVX-512 search runs them), and the cost of one parallel phase on the parked
// workers against starting and joining threads for it. Virtual machines whose cores share floating-point units with
// their neighbours scale this chain, and so the matching workloads, well
// below their core count; x_one_thread shows by how much.
#include <benchmark/benchmark.h>

#include <immintrin.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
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

// The same on 8 lanes, as the AVX-512 search runs them: the shift search's
// fold (a load of squares and the conversion chain, 16 chains) and the
// mirrored fold (3 own runs against 5 candidate runs, 9 chains), on runs in
// L1. Only the counter matters: the work is the same in both.
constexpr int64_t kWideSteps = 2000000;

__attribute__((target("avx512f,avx512dq,avx512vl"))) float wideFoldChains(int64_t steps, const double* runs,
                                                                         bool mirrored) {
  __m256 chain[16];
  for (__m256& c : chain) c = _mm256_setzero_ps();
  for (int64_t i = 0; i < steps; ++i) {
    const double* row = runs + (i & 63) * 64;
    if (!mirrored) {
#pragma GCC unroll 16
      for (int j = 0; j < 16; ++j)
        chain[j] = _mm512_maskz_cvtpd_ps(0xFF, _mm512_add_pd(_mm512_maskz_cvtps_pd(0xFF, chain[j]),
                                                                 _mm512_loadu_pd(row + 1 + 8 * (j % 7))));
      continue;
    }
#pragma GCC unroll 5
    for (int k = 0; k < 5; ++k) {
      const __m512d theirs = _mm512_loadu_pd(row + 24 + 8 * k);
#pragma GCC unroll 3
      for (int t = 0; t < 3; ++t) {
        if (k - t < 0 || k - t >= 3) continue;
        const __m512d difference = _mm512_sub_pd(theirs, _mm512_loadu_pd(row + 8 * t));
        __m256& c = chain[t * 3 + k - t];
        c = _mm512_maskz_cvtpd_ps(0xFF, _mm512_add_pd(_mm512_maskz_cvtps_pd(0xFF, c), _mm512_mul_pd(difference, difference)));
      }
    }
  }
  __m256 sum = chain[0];
  for (int j = 1; j < 16; ++j) sum = _mm256_add_ps(sum, chain[j]);
  return _mm256_cvtss_f32(sum);
}

void wideFoldCeiling(benchmark::State& state, bool mirrored) {
  if (nlstack::cpuSimdLevel() < nlstack::SimdLevel::Avx512) {
    state.SkipWithError("needs AVX-512");
    return;
  }
  std::vector<double> runs(64 * 64 + 8);
  for (std::size_t i = 0; i < runs.size(); ++i) runs[i] = 1e-3 * static_cast<double>(i % 97);
  double total = 0.0;
  float sink = 0.0f;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    sink += wideFoldChains(kWideSteps, runs.data(), mirrored);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  benchmark::DoNotOptimize(sink);
  const double chains = mirrored ? 9.0 : 16.0;
  state.counters["lane_steps_per_s"] = kWideSteps * chains * 8.0 * static_cast<double>(state.iterations()) / total;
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

// Memory bandwidth: each thread adds 1.0 to every double of its own block,
// 8 bytes read and 8 written per element; 32 MiB blocks stream from memory,
// 1 MiB blocks, swept 32 times (15 MiB on 15 threads), stay in L2 and L3. The stack
// convolutions move a few MB per call (W-scatter, B = 8: about 17 MB of
// inputs, output and its pixel-major copy); x_one_thread shows how much
// faster all threads can move it than one.
std::map<int64_t, double>& oneThreadBandwidth() {
  static std::map<int64_t, double> bytesPerSecond;
  return bytesPerSecond;
}

void bandwidthCeiling(benchmark::State& state, bool allThreads, int64_t blockMiB) {
  const int threads = allThreads ? static_cast<int>(std::thread::hardware_concurrency()) : 1;
  const int64_t doubles = blockMiB << 17;
  const int64_t passes = 32 / blockMiB;  // 32 MiB a phase either way, so that waking the workers is a small part
  std::vector<std::vector<double>> blocks(threads);
  // Each block is first written by its own thread, as a call's threads touch their own columns.
  nlstack::parallelRanges(threads, threads, [&](int64_t begin, int64_t end) {
    for (int64_t t = begin; t < end; ++t) blocks[t].assign(doubles, 0.0);
  });
  double total = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    nlstack::parallelRanges(threads, threads, [&](int64_t begin, int64_t end) {
      for (int64_t t = begin; t < end; ++t)
        for (int64_t pass = 0; pass < passes; ++pass)
          for (double& x : blocks[t]) x += 1.0;
    });
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::ClobberMemory();
  }
  const double seconds = total / static_cast<double>(state.iterations());
  const double bytesPerSecond = 16.0 * doubles * passes * threads / seconds;
  if (!allThreads) oneThreadBandwidth()[blockMiB] = bytesPerSecond;
  state.counters["threads"] = threads;
  state.counters["GB_per_s"] = bytesPerSecond * 1e-9;
  auto one = oneThreadBandwidth().find(blockMiB);
  if (allThreads && one != oneThreadBandwidth().end()) state.counters["x_one_thread"] = bytesPerSecond / one->second;
}

// One parallel phase of one range per thread on every available core:
// right after the previous phase (workers still looking for work), after the
// workers have parked (2 ms apart, outside the timing), after they have
// parked but with the call's threadsForWork 20 us of serial setup before the
// phase (timed from threadsForWork; the setup is not in overhead_us), and,
// for comparison, with std::threads started and joined in the phase as each
// call once did. Ranges are empty, or of 20 us of work each (the phase's cost
// is then the time beyond 20 us: counter overhead_us). Rows ending in
// /old_pool run the pool as it was before (the caller and each woken worker
// wake two, none woken ahead).
enum class Phase { BackToBack, FromParked, AfterSetup, StartAndJoin };

void busyFor(std::chrono::microseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < until) {
  }
}

void parallelPhase(benchmark::State& state, Phase phase, bool work, bool oldPool) {
  const int threads = nlstack::availableCores();
  const double oldFloor = nlstack::setMinimumWorkPerThread(0);
  nlstack::detail::PoolTuning tuning;
  if (oldPool) tuning = nlstack::detail::PoolTuning{2, 2, false, 60, 30};
  const nlstack::detail::PoolTuning defaults = nlstack::detail::setPoolTuning(tuning);
  std::atomic<int64_t> ranges{0};
  auto body = [&](int64_t begin, int64_t end) {
    ranges += end - begin;
    if (work) busyFor(std::chrono::microseconds(20));
  };
  double total = 0;
  nlstack::parallelRanges(threads, threads, body);  // workers started
  for (auto _ : state) {
    if (phase == Phase::FromParked || phase == Phase::AfterSetup) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto start = std::chrono::steady_clock::now();
    if (phase == Phase::StartAndJoin) {
      std::vector<std::thread> workers;
      for (int t = 1; t < threads; ++t) workers.emplace_back([&, t] { body(t, t + 1); });
      body(0, 1);
      for (std::thread& w : workers) w.join();
    } else {
      if (phase == Phase::AfterSetup) {
        benchmark::DoNotOptimize(nlstack::threadsForWork(1e12));
        busyFor(std::chrono::microseconds(20));
      }
      nlstack::parallelRanges(threads, threads, body);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    total += seconds;
    state.SetIterationTime(seconds);
  }
  nlstack::detail::setPoolTuning(defaults);
  nlstack::setMinimumWorkPerThread(oldFloor);
  state.counters["threads"] = threads;
  const double beyond = (work ? 20 : 0) + (phase == Phase::AfterSetup ? 20 : 0);
  if (beyond > 0) state.counters["overhead_us"] = total / static_cast<double>(state.iterations()) * 1e6 - beyond;
}

void registerPhases() {
  struct Row {
    const char* name;
    Phase phase;
    int iterations;  // 0: as many as the library likes
  };
  const Row rows[] = {{"back_to_back", Phase::BackToBack, 0},
                      {"from_parked", Phase::FromParked, 300},
                      {"from_parked_after_20us_setup", Phase::AfterSetup, 300},
                      {"start_and_join", Phase::StartAndJoin, 0}};
  for (bool work : {false, true})
    for (const Row& row : rows)
      for (bool oldPool : {false, true}) {
        if (oldPool && row.phase == Phase::StartAndJoin) continue;
        const std::string name = std::string("ceiling/phase_all_threads_") + row.name + (work ? "_20us_ranges" : "") +
                                 (oldPool ? "/old_pool" : "");
        auto* b = benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) {
          parallelPhase(s, row.phase, work, oldPool);
        });
        b->UseManualTime()->Unit(benchmark::kMicrosecond);
        if (row.iterations > 0) b->Iterations(row.iterations);
      }
}

BENCHMARK_CAPTURE(conversionCeiling, one_thread, false)
    ->Name("ceiling/conversion_chain_1_thread")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(conversionCeiling, all_threads, true)
    ->Name("ceiling/conversion_chain_all_threads")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bandwidthCeiling, memory_1_thread, false, 32)
    ->Name("ceiling/memory_bandwidth_1_thread")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bandwidthCeiling, memory_all_threads, true, 32)
    ->Name("ceiling/memory_bandwidth_all_threads")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bandwidthCeiling, cache_1_thread, false, 1)
    ->Name("ceiling/cache_bandwidth_1_thread")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bandwidthCeiling, cache_all_threads, true, 1)
    ->Name("ceiling/cache_bandwidth_all_threads")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(foldCeiling)->Name("ceiling/mirrored_fold_1_thread")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(wideFoldCeiling, shift, false)
    ->Name("ceiling/shift_fold_1_thread_avx512")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(wideFoldCeiling, mirrored, true)
    ->Name("ceiling/mirrored_fold_1_thread_avx512")->UseRealTime()->Unit(benchmark::kMillisecond);

const bool phasesRegistered = (registerPhases(), true);

}  // namespace
