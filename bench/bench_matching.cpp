// Matching workloads, literal stages against the fast path on one thread and
// on every hardware thread, in one run. Counters: steps_per_s_per_core
// (distance steps MN*(2*ws+1)^2*P per second and thread used), x_literal
// (literal time / this time), x_one_thread (fast one-thread time / this) and,
// on the one-thread run that also asks for the distances (third output),
// x_two_outputs (the two-output one-thread time / this); level_* rows run
// each level's kernels (dispatched_x_this: this time / the dispatched one's).
//   W-match: peerseek, 256 x 256 image, filter size (3, 3, 4), radius 10.
//   W-steer: tiltseek on the same with a smooth orientation field.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host/embedded/embedded_host.h"
#include "host/module_entries.h"
#include "matching/neighbour_kernels.h"
#include "matching/search_neighbours.h"
#include "runtime/simd_level.h"
#include "tests/oracle/literal_matching.h"

namespace {

// Images are square and stored column by column: pixel (r, c) sits at r + c * kSize, so each
// column is one contiguous run of 256 doubles.
constexpr int kSize = 256;
// These are half sizes: an extent of h reaches h to either side of the centre, giving 2 * h + 1
// values.
constexpr int kPr = 3, kPc = 3, kPk = 4, kWs = 10;
// With the half sizes above, a patch has 7 * 7 = 49 elements and a pixel has 2 * 4 + 1 = 9 slots
// in the neighbour table.
constexpr int kP = (2 * kPr + 1) * (2 * kPc + 1), kK = 2 * kPk + 1;
// 65536 pixels * 441 window positions * 49 patch elements, about 1.42e9 steps. Pixels near the
// border count with a full window too, so this is a nominal amount of work, the same for each
// path.
constexpr double kSteps = double(kSize) * kSize * (2 * kWs + 1) * (2 * kWs + 1) * kP;

std::vector<double> workloadImage() {
  std::vector<double> image(kSize * kSize);
  // The seed is fixed, so repeated calls return the same image and the paths are timed on equal
  // input.
  uint32_t noise = 12345;
  for (int c = 0; c < kSize; ++c)
    for (int r = 0; r < kSize; ++r) {
      // Unsigned arithmetic wraps modulo 2^32, which this generator relies on; a signed type would
      // overflow with undefined behaviour.
      noise = noise * 1664525u + 1013904223u;
      // The shift keeps the top 8 bits, 0 to 255, so the noise runs from 0 to 15.9375 in steps of
      // 1/16 on top of a wave of amplitude 100.
      image[r + c * kSize] = 100.0 * std::sin(r / 9.0) * std::cos(c / 13.0) + (noise >> 24) / 16.0;
    }
  return image;
}

std::vector<double> smoothOrientation() {
  std::vector<double> o(kSize * kSize);
  // Values stay between 0.6 and 1.8 and change slowly from pixel to pixel.
  for (int c = 0; c < kSize; ++c)
    for (int r = 0; r < kSize; ++r) o[r + c * kSize] = 1.2 + 0.6 * std::sin(r / 20.0) * std::cos(c / 30.0);
  return o;
}

// Seconds per iteration of each finished benchmark, for the ratios.
std::map<std::string, double>& secondsOf() {
  // The map outlives a single benchmark, which lets a later one divide by an earlier one's time.
  // Test with count() before reading: operator[] on a missing key would insert 0 and turn the
  // ratio into 0.
  static std::map<std::string, double> seconds;
  return seconds;
}

// Literal calls the oracle stages directly; the other three go through the module entry and differ
// in the thread setting and the number of outputs asked for.
enum class Path { Literal, FastOneThread, FastOneThreadWithDistances, FastAllThreads };

// `level` (an NLSTACK_SIMD value) caps the kernels of the fast paths; nullptr
// leaves the dispatch alone.
void runWorkload(benchmark::State& state, bool steered, Path path, const char* level = nullptr) {
  const auto image = workloadImage();
  const auto orientation = smoothOrientation();
  const std::string workload = steered ? "W-steer" : "W-match";
  if (level != nullptr) setenv("NLSTACK_SIMD", level, 1);
  if (level != nullptr && std::string(nlstack::simdLevelName(nlstack::activeSimdLevel())) != level) {
    unsetenv("NLSTACK_SIMD");
    state.SkipWithError("this CPU lacks the level");
    return;
  }
  setenv("NLSTACK_THREADS", path == Path::FastAllThreads ? "0" : "1", 1);
  const int threads = path == Path::FastAllThreads ? static_cast<int>(std::thread::hardware_concurrency()) : 1;
  std::vector<double> table(kK * kSize * kSize), patches(kP * kSize * kSize), row(kK);

  double total = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (path == Path::Literal) {
      if (steered)
        nlstack::oracle::sampleSteeredPatches(image.data(), kSize, kSize, orientation.data(), kPr, kPc,
                                              patches.data());
      else
        nlstack::oracle::extractPatches(image.data(), kSize, kSize, kPr, kPc, kP, patches.data());
      nlstack::oracle::searchNeighbours(patches.data(), kP, kSize, kSize, kWs, kK, table.data(), row.data());
      benchmark::DoNotOptimize(table.data());
    } else {
      nlstack::embedded::resetHost();
      std::vector<const mxArray*> inputs{nlstack::embedded::makeDouble(kSize, kSize, image),
                                         nlstack::embedded::makeRow({kPr, kPc, kPk})};
      if (steered) inputs.push_back(nlstack::embedded::makeDouble(kSize, kSize, orientation));
      inputs.push_back(nlstack::embedded::makeRow({kWs}));
      const int outputs = path == Path::FastOneThreadWithDistances ? 3 : 2;
      auto result =
          nlstack::embedded::callEntry(steered ? nlstack::tiltseekEntry : nlstack::peerseekEntry, outputs, inputs);
      benchmark::DoNotOptimize(result.outputs.data());
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  nlstack::embedded::resetHost();
  unsetenv("NLSTACK_THREADS");

  const double seconds = total / static_cast<double>(state.iterations());
  const std::string key = workload + (path == Path::Literal                      ? "/literal"
                                      : path == Path::FastOneThread              ? "/fast1"
                                      : path == Path::FastOneThreadWithDistances ? "/fast1_distances"
                                                                                 : "/fastall");
  if (level != nullptr) {
    // A level's row: its time against the dispatched row's of as many threads.
    const std::string dispatched = key;
    state.counters["threads"] = threads;
    if (secondsOf().count(workload + "/literal")) state.counters["x_literal"] = secondsOf()[workload + "/literal"] / seconds;
    if (secondsOf().count(dispatched)) state.counters["dispatched_x_this"] = seconds / secondsOf()[dispatched];
    state.SetLabel(workload + ", " + nlstack::simdLevelName(nlstack::activeSimdLevel()));
    unsetenv("NLSTACK_SIMD");
    return;
  }
  secondsOf()[key] = seconds;
  if (!steered && path != Path::Literal) {
    setenv("NLSTACK_THREADS", path == Path::FastAllThreads ? "0" : "1", 1);
    const nlstack::ShiftLayout layout = nlstack::chooseShiftLayout(
        nlstack::searchKernelsFor(nlstack::activeSimdLevel()), kSize, kSize, kPr, kPc, kWs, kK);
    unsetenv("NLSTACK_THREADS");
    state.counters["tile_rows"] = static_cast<double>(layout.tileRows);
    state.counters["tile_columns"] = static_cast<double>(layout.tileColumns);
  }
  state.counters["threads"] = threads;
  state.counters["steps_per_s_per_core"] = kSteps / seconds / threads;
  if (path != Path::Literal && secondsOf().count(workload + "/literal"))
    state.counters["x_literal"] = secondsOf()[workload + "/literal"] / seconds;
  if (path == Path::FastOneThreadWithDistances && secondsOf().count(workload + "/fast1"))
    state.counters["x_two_outputs"] = secondsOf()[workload + "/fast1"] / seconds;
  if (path == Path::FastAllThreads && secondsOf().count(workload + "/fast1"))
    state.counters["x_one_thread"] = secondsOf()[workload + "/fast1"] / seconds;
  state.SetLabel(workload + ", " + nlstack::simdLevelName(nlstack::activeSimdLevel()));
}

// The registration macro takes a function of the state alone, so each wrapper fixes one
// combination of workload and path.
void literalMatch(benchmark::State& s) { runWorkload(s, false, Path::Literal); }
void fastMatchOneThread(benchmark::State& s) { runWorkload(s, false, Path::FastOneThread); }
void fastMatchWithDistances(benchmark::State& s) { runWorkload(s, false, Path::FastOneThreadWithDistances); }
void fastMatchAllThreads(benchmark::State& s) { runWorkload(s, false, Path::FastAllThreads); }
void literalSteer(benchmark::State& s) { runWorkload(s, true, Path::Literal); }
void fastSteerOneThread(benchmark::State& s) { runWorkload(s, true, Path::FastOneThread); }
void fastSteerWithDistances(benchmark::State& s) { runWorkload(s, true, Path::FastOneThreadWithDistances); }
void fastSteerAllThreads(benchmark::State& s) { runWorkload(s, true, Path::FastAllThreads); }

// Every level's kernels on the same calls, after the dispatched rows: counter
// dispatched_x_this (this level's time / the dispatched one's, on as many
// threads) is at least 1 where the dispatch takes the fastest.
void levelMatchOneThread(benchmark::State& s, const char* level) { runWorkload(s, false, Path::FastOneThread, level); }
void levelMatchAllThreads(benchmark::State& s, const char* level) { runWorkload(s, false, Path::FastAllThreads, level); }
void levelSteerOneThread(benchmark::State& s, const char* level) { runWorkload(s, true, Path::FastOneThread, level); }
void levelSteerAllThreads(benchmark::State& s, const char* level) { runWorkload(s, true, Path::FastAllThreads, level); }

// With --benchmark_repetitions on a shared machine, the fastest repetition
// is a figure to quote next to the mean.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Registration order is run order: each ratio needs the runs before it.
// A level's rows: portable, avx2 and avx512 in turn.
#define NLSTACK_LEVEL_ROWS(function, name)                                                                   \
  BENCHMARK_CAPTURE(function, portable, "portable")->Name(name "/portable")->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest); \
  BENCHMARK_CAPTURE(function, avx2, "avx2")->Name(name "/avx2")->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest); \
  BENCHMARK_CAPTURE(function, avx512, "avx512")->Name(name "/avx512")->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest)
BENCHMARK(literalMatch)->Name("W-match/literal")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(fastMatchOneThread)->Name("W-match/fast_1_thread")->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(fastMatchWithDistances)->Name("W-match/fast_1_thread_with_distances")->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(fastMatchAllThreads)->Name("W-match/fast_all_threads")->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
NLSTACK_LEVEL_ROWS(levelMatchOneThread, "W-match/level_1_thread");
NLSTACK_LEVEL_ROWS(levelMatchAllThreads, "W-match/level_all_threads");
BENCHMARK(literalSteer)->Name("W-steer/literal")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(fastSteerOneThread)->Name("W-steer/fast_1_thread")->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(fastSteerWithDistances)->Name("W-steer/fast_1_thread_with_distances")->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(fastSteerAllThreads)->Name("W-steer/fast_all_threads")->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
NLSTACK_LEVEL_ROWS(levelSteerOneThread, "W-steer/level_1_thread");
NLSTACK_LEVEL_ROWS(levelSteerAllThreads, "W-steer/level_all_threads");
#undef NLSTACK_LEVEL_ROWS

// The shift search's kernels alone on W-match, one thread, every tile in
// turn: narrow tiles computing every shift, and mirrored tiles (the width
// the search takes on one thread) computing each distance once. Counter
// x_unmirrored: the unmirrored time / this.
void runShiftTiles(benchmark::State& state, bool mirrored) {
  const auto image = workloadImage();
  // Set before the layout is chosen, so that the mirrored tile size is the one picked for a single
  // thread.
  setenv("NLSTACK_THREADS", "1", 1);
  const nlstack::SearchKernels& kernels = nlstack::searchKernelsFor(nlstack::activeSimdLevel());
  const nlstack::ShiftLayout chosen = nlstack::chooseShiftLayout(kernels, kSize, kSize, kPr, kPc, kWs, kK);
  // The unmirrored run takes fixed 8-column tiles with the kernel set's own row count; the
  // mirrored run takes both dimensions from the chosen layout.
  const int32_t columns = mirrored ? static_cast<int32_t>(chosen.tileColumns) : 8;
  const int32_t rows = static_cast<int32_t>(mirrored ? chosen.tileRows : kernels.shiftTileRows);
  std::vector<double> table(kK * kSize * kSize), distances(table.size());
  const nlstack::ShiftSearchJob job{image.data(), kSize, kSize, kPr, kPc, kWs, kK, table.data(), distances.data(),
                                    columns, mirrored, rows};
  // The scratch size depends on the tile shape and on mirroring, so these arguments must match the
  // ones given to the job above.
  const int64_t bytes =
      nlstack::shiftScratchBytes(rows, kernels.groupWidth, columns, mirrored, kPr, kPc, kWs, kK);
  std::vector<char> buffer(static_cast<std::size_t>(bytes + 64));
  // Moves up to the next 64-byte boundary. An address with remainder 16 moves by 48; an aligned
  // one gives 64, which the outer modulo turns into 0. The shift is at most 63, within the 64
  // spare bytes.
  char* scratch = buffer.data() + (64 - reinterpret_cast<uintptr_t>(buffer.data()) % 64) % 64;
  // Both divisions round up so that partial tiles at the edges are counted: 8 columns give 32
  // tiles across, and 48 rows, for instance, would give 6 down, 192 in total.
  const int64_t tiles = (kSize + rows - 1) / rows * ((kSize + int64_t{columns} - 1) / columns);
  double total = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // One call covers the whole tile range with a single scratch buffer.
    kernels.shiftTiles(job, scratch, 0, tiles);
    benchmark::DoNotOptimize(table.data());
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  unsetenv("NLSTACK_THREADS");
  const double seconds = total / static_cast<double>(state.iterations());
  secondsOf()[mirrored ? "W-match/tiles_mirrored" : "W-match/tiles_unmirrored"] = seconds;
  // The unmirrored benchmark is registered first, so its time is normally there when the mirrored
  // one asks for it.
  if (mirrored && secondsOf().count("W-match/tiles_unmirrored"))
    state.counters["x_unmirrored"] = secondsOf()["W-match/tiles_unmirrored"] / seconds;
  state.counters["tile_rows"] = rows;
  state.counters["tile_columns"] = columns;
  state.SetLabel(nlstack::simdLevelName(nlstack::activeSimdLevel()));
}

void shiftTilesUnmirrored(benchmark::State& s) { runShiftTiles(s, false); }
void shiftTilesMirrored(benchmark::State& s) { runShiftTiles(s, true); }
BENCHMARK(shiftTilesUnmirrored)->Name("W-match/shift_tiles_1_thread/unmirrored")->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(shiftTilesMirrored)->Name("W-match/shift_tiles_1_thread/mirrored")->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// tiltseek's search alone on W-steer's patch matrix, on one thread and on
// every hardware thread: the group kernels (computing every pair twice,
// what the search runs when no mirrored layout fits), and each distance
// once in stripes shared by all threads (what it runs here) or in mirrored
// tiles (what it runs for K > 64; on all threads here they do not fit).
// Counters: x_group_kernels (the group kernels' time on as many threads /
// this), x_one_thread, and the mirrored layout (tile_columns or
// stripe_rows). On a shared machine, --benchmark_enable_random_interleaving
// spreads the other jobs' load over all rows.
enum class General { Groups, Tiles, Stripes };

// Times one search strategy by itself on prepared patches, and compares it with the group kernels
// on the same thread setting and with its own one-thread run.
void runGeneralSearch(benchmark::State& state, General how, bool allThreads) {
  const auto image = workloadImage();
  const auto orientation = smoothOrientation();
  std::vector<double> patches(kP * kSize * kSize), table(kK * kSize * kSize), row(kK), distances(table.size());
  // The patches are sampled once, ahead of the loop, so the times hold the search without the
  // sampling.
  nlstack::oracle::sampleSteeredPatches(image.data(), kSize, kSize, orientation.data(), kPr, kPc, patches.data());
  setenv("NLSTACK_THREADS", allThreads ? "0" : "1", 1);
  // A copy, unlike the reference in runShiftTiles, because the next lines clear entries in it; the
  // shared kernel set must keep its pointers for later benchmarks.
  nlstack::SearchKernels kernels = nlstack::searchKernelsFor(nlstack::activeSimdLevel());
  // Clearing the other strategy's kernel leaves the mirrored search just the one under test. For
  // Groups both are cleared.
  if (how != General::Tiles) kernels.mirrorTiles = nullptr;
  if (how != General::Stripes) kernels.stripePass = nullptr;
  const nlstack::MirrorLayout tiles = nlstack::chooseMirrorLayout(kernels, kSize, kSize, kP, kWs, kK);
  const nlstack::StripeLayout stripes = nlstack::chooseStripeLayout(kernels, kSize, kSize, kP, kWs, kK);
  // A layout with zero threads means that the strategy does not fit; the group kernels need no
  // layout and so can run regardless.
  const bool runs = how == General::Groups || (how == General::Tiles ? tiles.threads > 0 : stripes.threads > 0);
  double total = 0.0;
  for (auto _ : state) {
    // The check sits inside the loop, and the break is needed because SkipWithError marks the run
    // as failed but does not leave the loop by itself.
    if (!runs) {
      state.SkipWithError("the layout does not fit");
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    if (how == General::Groups)
      nlstack::scanNeighboursWith(kernels, patches.data(), kP, kSize, kSize, kWs, kK, table.data(), row.data(),
                                  distances.data());
    else
      nlstack::scanMirroredWith(kernels, patches.data(), kP, kSize, kSize, kWs, kK, table.data(), distances.data());
    benchmark::DoNotOptimize(table.data());
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  unsetenv("NLSTACK_THREADS");
  // Leaves before a time is stored, so a skipped strategy never becomes the reference of a later
  // ratio. The environment has been restored to unset by then.
  if (!runs) return;
  const double seconds = total / static_cast<double>(state.iterations());
  const char* name = how == General::Groups ? "groups" : how == General::Tiles ? "tiles" : "stripes";
  // Keys look like W-steer/search/tiles/1 or W-steer/search/stripes/all, so the strategies and
  // thread settings do not overwrite each other.
  const std::string key = std::string("W-steer/search/") + name + (allThreads ? "/all" : "/1");
  secondsOf()[key] = seconds;
  // The reference has the same thread suffix as this run, which keeps the gain from threads out of
  // x_group_kernels.
  const std::string groups = std::string("W-steer/search/groups") + (allThreads ? "/all" : "/1");
  if (how != General::Groups && secondsOf().count(groups)) state.counters["x_group_kernels"] = secondsOf()[groups] / seconds;
  const std::string one = std::string("W-steer/search/") + name + "/1";
  if (allThreads && secondsOf().count(one)) state.counters["x_one_thread"] = secondsOf()[one] / seconds;
  if (how == General::Tiles) state.counters["tile_columns"] = static_cast<double>(tiles.tileColumns);
  if (how == General::Stripes) state.counters["stripe_rows"] = static_cast<double>(stripes.stripeRows);
  state.SetLabel(nlstack::simdLevelName(nlstack::activeSimdLevel()));
}

void searchGroupsOneThread(benchmark::State& s) { runGeneralSearch(s, General::Groups, false); }
void searchTilesOneThread(benchmark::State& s) { runGeneralSearch(s, General::Tiles, false); }
void searchStripesOneThread(benchmark::State& s) { runGeneralSearch(s, General::Stripes, false); }
void searchGroupsAllThreads(benchmark::State& s) { runGeneralSearch(s, General::Groups, true); }
void searchStripesAllThreads(benchmark::State& s) { runGeneralSearch(s, General::Stripes, true); }
BENCHMARK(searchGroupsOneThread)->Name("W-steer/search_1_thread/group_kernels")->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(searchTilesOneThread)->Name("W-steer/search_1_thread/mirrored_tiles")->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(searchStripesOneThread)->Name("W-steer/search_1_thread/mirrored_stripes")->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(searchGroupsAllThreads)->Name("W-steer/search_all_threads/group_kernels")->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(searchStripesAllThreads)->Name("W-steer/search_all_threads/mirrored_stripes")->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// Single module calls of other shapes, on one thread: windows far past the
// image (the cost stops growing with ws once the window covers the image)
// and slot counts past 64.
//   W-wide: peerseek or tiltseek, 64 x 48 image, filter size (1, 1, 2).
//   W-slots: peerseek, 512 x 512 image, filter size (3, 3, pk), radius 10.
void runCall(benchmark::State& state, bool steered, int M, int N, double pk, double pr, double ws) {
  // The cast widens M before the multiplication, so the product is computed in std::size_t.
  std::vector<double> image(static_cast<std::size_t>(M) * N), orientation(image.size());
  uint32_t noise = 777;
  for (std::size_t i = 0; i < image.size(); ++i) {
    noise = noise * 1664525u + 1013904223u;
    // i % M is the row within a column, so the wave repeats in each column and the noise makes the
    // columns differ.
    image[i] = 50.0 * std::sin(0.05 * static_cast<double>(i % M)) + (noise >> 24) / 16.0;
    orientation[i] = 1.2 + 0.3 * std::sin(0.01 * static_cast<double>(i));
  }
  setenv("NLSTACK_THREADS", "1", 1);
  for (auto _ : state) {
    nlstack::embedded::resetHost();
    // pr serves as both the row and the column half size, so patches are square here; {1, 1, 2}
    // means 3 x 3 patches and 5 slots.
    std::vector<const mxArray*> inputs{nlstack::embedded::makeDouble(M, N, image),
                                       nlstack::embedded::makeRow({pr, pr, pk})};
    if (steered) inputs.push_back(nlstack::embedded::makeDouble(M, N, orientation));
    inputs.push_back(nlstack::embedded::makeRow({ws}));
    // These calls ask for three outputs in each case, so their times include the distances.
    auto result = nlstack::embedded::callEntry(steered ? nlstack::tiltseekEntry : nlstack::peerseekEntry, 3, inputs);
    benchmark::DoNotOptimize(result.outputs.data());
  }
  nlstack::embedded::resetHost();
  unsetenv("NLSTACK_THREADS");
  state.SetLabel(nlstack::simdLevelName(nlstack::activeSimdLevel()));
}

// The argument is the search radius. On 64 x 48 pixels a radius of 40 does not reach from one
// corner to the far rows, while 400 and 20000 cover the image from any pixel, so those two should
// cost about the same.
void wideMatch(benchmark::State& s) { runCall(s, false, 64, 48, 2, 1, static_cast<double>(s.range(0))); }
void wideSteer(benchmark::State& s) { runCall(s, true, 64, 48, 2, 1, static_cast<double>(s.range(0))); }
BENCHMARK(wideMatch)->Name("W-wide/peerseek")->Arg(40)->Arg(400)->Arg(20000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(wideSteer)->Name("W-wide/tiltseek")->Arg(40)->Arg(400)->Arg(20000)->UseRealTime()->Unit(benchmark::kMillisecond);

// The argument is pk, giving 2 * pk + 1 slots: 31 gives 63, 32 gives 65 and 64 gives 129, which
// puts runs on both sides of 64 slots.
void slotsMatch(benchmark::State& s) { runCall(s, false, 512, 512, static_cast<double>(s.range(0)), 3, 10); }
void slotsSteer(benchmark::State& s) { runCall(s, true, 512, 512, static_cast<double>(s.range(0)), 3, 10); }
// Two fixed iterations bound the run time on this larger image, so the mean rests on two calls.
BENCHMARK(slotsMatch)->Name("W-slots/peerseek/pk")->Arg(31)->Arg(32)->Arg(64)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(slotsSteer)->Name("W-slots/tiltseek/pk")->Arg(31)->Arg(32)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
