// Every module through its entry point at 16^2 to 2048^2 pixels, on one
// thread and on the default (every available core, each phase capped by its
// work), side by side: no size may be slower on all threads than on one.
//   peerseek, tiltseek: filter size (3, 3, 4) (7 x 7 patches, K = 9),
//   radius 10, 2048^2 radius 3. stackgather, stackscatter, stackfiltergrad:
//   filter size (7, 7, 9), B = 8, each pixel's stack its 3 x 3 block of
//   neighbours (stackfiltergrad against B images).
// Counters: threads (the widest phase of the call), x_one_thread (one thread's
// time / this time), ns_per_pixel.
// Then W-match-shaped peerseek calls (radius 10) at 1024^2, 2048^2 and 4096^2
// on the default threads: ns_per_pixel stays flat when time grows with MN.
// Then small calls alternated between one thread and the default (small/*),
// and windows from half the image to far past it (windows/*).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "host/embedded/embedded_host.h"
#include "host/module_entries.h"
#include "runtime/parallel.h"

namespace {

using nlstack::embedded::makeDouble;
using nlstack::embedded::makeRow;

enum class Module { Peerseek, Tiltseek, Stackgather, Stackscatter, Stackfiltergrad };
const char* const kModuleNames[] = {"peerseek", "tiltseek", "stackgather", "stackscatter", "stackfiltergrad"};
constexpr int kBatch = 8, kRanks = 9;

std::vector<double> texturedImage(int side) {
  std::vector<double> image(static_cast<std::size_t>(side) * side);
  uint32_t noise = 12345;
  for (int c = 0; c < side; ++c)
    for (int r = 0; r < side; ++r) {
      noise = noise * 1664525u + 1013904223u;
      image[r + static_cast<std::size_t>(c) * side] =
          100.0 * std::sin(r / 9.0) * std::cos(c / 13.0) + (noise >> 24) / 16.0;
    }
  return image;
}

// One call's inputs, made once per size and module.
struct Inputs {
  std::vector<double> image, orientation, bank, stack, images;
};

Inputs makeInputs(Module module, int side) {
  Inputs in;
  const int64_t MN = int64_t{side} * side;
  in.image = texturedImage(side);
  if (module == Module::Tiltseek) {
    in.orientation.resize(MN);
    for (int64_t pix = 0; pix < MN; ++pix)
      in.orientation[pix] = 1.2 + 0.6 * std::sin(pix % side / 20.0) * std::cos(pix / side / 30.0);
  }
  if (module != Module::Peerseek && module != Module::Tiltseek) {
    in.bank.resize(7 * 7 * kRanks * kBatch);
    for (std::size_t i = 0; i < in.bank.size(); ++i) in.bank[i] = std::sin(0.37 * i) * 0.05;
    in.stack.resize(MN * kRanks);
    for (int64_t pix = 0; pix < MN; ++pix)
      for (int n = 0; n < kRanks; ++n) {
        const int64_t r = pix % side + n % 3 - 1, c = pix / side + n / 3 - 1;
        const int64_t rr = r < 0 ? 0 : (r >= side ? side - 1 : r), cc = c < 0 ? 0 : (c >= side ? side - 1 : c);
        in.stack[pix + n * MN] = static_cast<double>(rr + cc * side);
      }
  }
  if (module == Module::Stackscatter || module == Module::Stackfiltergrad) {
    in.images.resize(MN * kBatch);
    for (int64_t i = 0; i < MN * kBatch; ++i) in.images[i] = in.image[i % MN];
  }
  return in;
}

// One call's host arrays and entry point, made before the call is timed.
struct Call {
  nlstack::embedded::EntryFunction entry;
  int nlhs;
  std::vector<const mxArray*> inputs;
};

// The matching modules take `filter` when given, else (3, 3, 4).
Call makeCall(Module module, int side, int ws, const Inputs& in, const std::vector<double>& filter = {}) {
  const double s = side;
  const std::vector<double> patch = filter.empty() ? std::vector<double>{3, 3, 4} : filter;
  switch (module) {
    case Module::Peerseek:
      return {nlstack::peerseekEntry, 2, {makeDouble(side, side, in.image), makeRow(patch), makeRow({double(ws)})}};
    case Module::Tiltseek:
      return {nlstack::tiltseekEntry, 2,
              {makeDouble(side, side, in.image), makeRow(patch), makeDouble(side, side, in.orientation),
               makeRow({double(ws)})}};
    case Module::Stackgather:
      return {nlstack::stackgatherEntry, 1,
              {makeDouble(side, side, in.image), makeDouble(in.bank.size() / kBatch, kBatch, in.bank),
               makeRow({kBatch}), makeRow({7, 7, kRanks}), makeDouble(side * side, kRanks, in.stack)}};
    case Module::Stackscatter:
      return {nlstack::stackscatterEntry, 1,
              {makeDouble(side * side, kBatch, in.images), makeDouble(in.bank.size() / kBatch, kBatch, in.bank),
               makeRow({kBatch}), makeRow({7, 7, kRanks}), makeRow({s, s}), makeDouble(side * side, kRanks, in.stack)}};
    case Module::Stackfiltergrad:
      return {nlstack::stackfiltergradEntry, 1,
              {makeDouble(side, side, in.image), makeDouble(side * side, kBatch, in.images), makeRow({kBatch}),
               makeRow({7, 7, kRanks}), makeDouble(side * side, kRanks, in.stack)}};
  }
  return {};
}

std::map<std::string, double>& oneThreadSeconds() {
  static std::map<std::string, double> seconds;
  return seconds;
}

// Times calls only: the inputs are copied into host arrays before the clock
// starts (at 2048^2 the stack modules' copies are up to 600 MB of fresh pages,
// made on one thread, which took about as long as a stackfiltergrad call on
// all threads).
void runCall(benchmark::State& state, Module module, int side, int ws, bool oneThread, bool compared = true) {
  const Inputs in = makeInputs(module, side);
  if (oneThread)
    setenv("NLSTACK_THREADS", "1", 1);
  else
    unsetenv("NLSTACK_THREADS");
  nlstack::embedded::setCreationLimit(std::size_t{16} << 30);
  double total = 0;
  int widest = 0;
  for (auto _ : state) {
    nlstack::embedded::resetHost();
    nlstack::clearThreadRecord();
    const Call call = makeCall(module, side, ws, in);
    const auto start = std::chrono::steady_clock::now();
    const auto result = nlstack::embedded::callEntry(call.entry, call.nlhs, call.inputs);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    total += seconds;
    state.SetIterationTime(seconds);
    if (result.failed) {
      state.SkipWithError(result.message.c_str());
      break;
    }
    widest = nlstack::threadRecord().widest;
  }
  nlstack::embedded::resetHost();
  nlstack::embedded::setCreationLimit(std::size_t{1} << 30);
  unsetenv("NLSTACK_THREADS");
  const double perCall = total / static_cast<double>(state.iterations());
  const std::string key = std::string(kModuleNames[static_cast<int>(module)]) + std::to_string(side);
  if (oneThread) oneThreadSeconds()[key] = perCall;
  state.counters["threads"] = widest;
  state.counters["ns_per_pixel"] = perCall * 1e9 / (double(side) * side);
  if (compared && !oneThread && oneThreadSeconds().count(key)) state.counters["x_one_thread"] = oneThreadSeconds()[key] / perCall;
}

// Small calls, each on one thread and on the default threads, alternated
// call by call so that both see the same load: counters one_thread_us and
// default_us (medians), x_one_thread (their ratio; at least 1 is the
// promise) and the widest phase of the default call.
void runAlternated(benchmark::State& state, Module module, int side, int ws) {
  const Inputs in = makeInputs(module, side);
  std::vector<double> one, all;
  int widest = 0;
  for (auto _ : state) {
    double pair = 0;
    for (int k = 0; k < 2; ++k) {
      const bool oneThread = (k == 0) == (state.iterations() % 2 == 0);
      if (oneThread)
        setenv("NLSTACK_THREADS", "1", 1);
      else
        unsetenv("NLSTACK_THREADS");
      nlstack::embedded::resetHost();
      nlstack::clearThreadRecord();
      const Call call = makeCall(module, side, ws, in);
      const auto start = std::chrono::steady_clock::now();
      const auto result = nlstack::embedded::callEntry(call.entry, call.nlhs, call.inputs);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (result.failed) {
        state.SkipWithError(result.message.c_str());
        break;
      }
      (oneThread ? one : all).push_back(seconds);
      if (!oneThread) widest = nlstack::threadRecord().widest;
      pair += seconds;
    }
    state.SetIterationTime(pair);
  }
  nlstack::embedded::resetHost();
  unsetenv("NLSTACK_THREADS");
  auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  const double oneMedian = median(one), allMedian = median(all);
  state.counters["one_thread_us"] = oneMedian * 1e6;
  state.counters["default_us"] = allMedian * 1e6;
  state.counters["x_one_thread"] = allMedian > 0 ? oneMedian / allMedian : 0;
  state.counters["threads"] = widest;
}

// Windows from within the image to far past it, peerseek and tiltseek with
// filter size (2, 2, 4): the time grows with the window up to the image's
// size and then stays flat.
void runWindow(benchmark::State& state, Module module, int side, int ws, bool oneThread) {
  Inputs in = makeInputs(module, side);
  uint32_t noise = 777;
  for (double& v : in.image) {
    noise = noise * 1664525u + 1013904223u;
    v = (noise >> 8) / 16777216.0;
  }
  if (oneThread)
    setenv("NLSTACK_THREADS", "1", 1);
  else
    unsetenv("NLSTACK_THREADS");
  int widest = 0;
  for (auto _ : state) {
    nlstack::embedded::resetHost();
    nlstack::clearThreadRecord();
    const Call call = makeCall(module, side, ws, in, {2, 2, 4});
    const auto start = std::chrono::steady_clock::now();
    const auto result = nlstack::embedded::callEntry(call.entry, call.nlhs, call.inputs);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (result.failed) {
      state.SkipWithError(result.message.c_str());
      break;
    }
    widest = nlstack::threadRecord().widest;
  }
  nlstack::embedded::resetHost();
  unsetenv("NLSTACK_THREADS");
  state.counters["threads"] = widest;
}

void registerAll() {
  for (Module module :
       {Module::Peerseek, Module::Tiltseek, Module::Stackgather, Module::Stackscatter, Module::Stackfiltergrad})
    for (int side : {16, 64, 128, 256, 512, 2048}) {
      const bool large = side == 2048;
      const int ws = large ? 3 : 10;
      for (bool oneThread : {true, false}) {
        const std::string name = std::string("sizes/") + kModuleNames[static_cast<int>(module)] + "/" +
                                 std::to_string(side) + (oneThread ? "/1_thread" : "/default_threads");
        auto* b = benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) {
          runCall(s, module, side, ws, oneThread);
        });
        b->UseManualTime()->Unit(benchmark::kMillisecond);
        if (large || side == 512)
          b->Iterations(large ? 1 : 3);
        else
          b->MinTime(0.3);
      }
    }
  // W-match's shape at growing sizes (4096^2 makes 8 GB of outputs).
  for (int side : {1024, 2048, 4096})
    benchmark::RegisterBenchmark(("scaling/W-match/" + std::to_string(side) + "/default_threads").c_str(),
                                 [=](benchmark::State& s) { runCall(s, Module::Peerseek, side, 10, false, false); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  // Calls small enough that threads might not pay (stack modules: B = 8,
  // filter size (7, 7, 9)).
  const std::pair<Module, int> small[] = {{Module::Stackgather, 20}, {Module::Stackgather, 24},
                                          {Module::Stackgather, 28}, {Module::Stackfiltergrad, 16},
                                          {Module::Stackscatter, 16}, {Module::Peerseek, 8},
                                          {Module::Tiltseek, 8}, {Module::Peerseek, 16}};
  for (const auto& [module, side] : small)
    benchmark::RegisterBenchmark(
        (std::string("small/") + kModuleNames[static_cast<int>(module)] + "/" + std::to_string(side)).c_str(),
        [=](benchmark::State& s) { runAlternated(s, module, side, 10); })
        ->UseManualTime()
        ->Iterations(600)
        ->Unit(benchmark::kMicrosecond);
  const std::pair<int, int> windows[] = {{128, 60},  {128, 100}, {128, 130}, {128, 140}, {128, 180}, {128, 400},
                                         {192, 260}, {192, 300}, {256, 300}, {256, 5000}};
  for (Module module : {Module::Peerseek, Module::Tiltseek})
    for (const auto& [side, ws] : windows)
      for (bool oneThread : {true, false}) {
        // (One thread past 128^2: seconds per call; tiltseek's only on 128^2.)
        const bool huge = side > 128;
        if (huge && oneThread && module == Module::Tiltseek) continue;
        benchmark::RegisterBenchmark((std::string("windows/") + kModuleNames[static_cast<int>(module)] + "/" +
                                      std::to_string(side) + "/ws=" + std::to_string(ws) +
                                      (oneThread ? "/1_thread" : "/default_threads"))
                                         .c_str(),
                                     [=](benchmark::State& s) { runWindow(s, module, side, ws, oneThread); })
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(huge ? 1 : 3)
            ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
            ->Unit(benchmark::kMillisecond);
      }
}

const bool registered = (registerAll(), true);

}  // namespace
