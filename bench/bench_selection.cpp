// The matching options side by side in one run.
//   W-big: peerseek, 2048 x 2048, filter size (3, 3, 4), radius 10, on every
//   thread: the two-output call against the table alone (one output) and
//   the table with distances but no patch matrix ('Patches', false), so the
//   gap is what building and returning the 1.6 GB patch matrix costs; at
//   radius 0 the search is nearly free and the gap is all of it.
//   W-nearest: peerseek and tiltseek, 512 x 512, filter size (2, 2, 15)
//   (K = 31), radius 10, two outputs, first fit against nearest selection on
//   one thread and on every thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/embedded/embedded_host.h"
#include "host/module_entries.h"
#include "runtime/simd_level.h"

namespace {

using nlstack::embedded::makeDouble;
using nlstack::embedded::makeRow;
using nlstack::embedded::makeString;

// Fills a column-major M x N image with a smooth wave plus noise. The noise seed is fixed, so
// every call with the same size gives the same pixels and the rows compare like with like. A
// non-null orientation is resized to match and filled with values from 0.6 to 1.8 (1.2 plus or
// minus 0.6); null skips that work.
std::vector<double> photoLike(int M, int N, std::vector<double>* orientation) {
  std::vector<double> image(static_cast<std::size_t>(M) * N);
  if (orientation != nullptr) orientation->resize(image.size());
  uint32_t noise = 4242;
  for (int c = 0; c < N; ++c)
    for (int r = 0; r < M; ++r) {
      // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. Only the top byte is
      // used below, so the noise runs from 0 to 255 / 16 = 15.9375.
      noise = noise * 1664525u + 1013904223u;
      // The cast widens before the multiplication, so the product is not formed in int. With M =
      // 512, r = 5 and c = 2 the index is 5 + 2 * 512 = 1029.
      const std::size_t i = r + static_cast<std::size_t>(c) * M;
      image[i] = 100.0 * std::sin(r / 9.0) * std::cos(c / 13.0) + (noise >> 24) / 16.0;
      if (orientation != nullptr) (*orientation)[i] = 1.2 + 0.6 * std::sin(r / 20.0) * std::cos(c / 30.0);
    }
  return image;
}

// Selects how many outputs runCall requests: 2, 1 and 3 in this order. The last also turns the
// patch matrix off by option, because the distances come after it in the output list.
enum class Output { TwoOutputs, TableOnly, TableAndDistances };

// Timing is never paused in the loop, so each row's time includes the host reset and the making of
// the inputs as well as the call. Rows of the same size and module share that cost, so it largely
// cancels in their difference.
void runCall(benchmark::State& state, bool steered, int size, double pr, double pk, double ws, Output output,
             bool nearest, bool oneThread) {
  std::vector<double> orientation;
  const auto image = photoLike(size, size, steered ? &orientation : nullptr);
  if (oneThread) setenv("NLSTACK_THREADS", "1", 1);
  // The patch matrix at 2048 x 2048 holds 49 * 2048 * 2048 doubles, about 1.64e9 bytes, which is
  // more than the 1 GiB set again after the loop.
  nlstack::embedded::setCreationLimit(std::size_t{4} << 30);
  for (auto _ : state) {
    nlstack::embedded::resetHost();
    // Positional inputs come first and in a fixed order: image, filter size, orientation for
    // tiltseek only, then radius. Name and value pairs must follow them.
    std::vector<const mxArray*> inputs{makeDouble(size, size, image), makeRow({pr, pr, pk})};
    if (steered) inputs.push_back(makeDouble(size, size, orientation));
    inputs.push_back(makeRow({ws}));
    if (nearest) {
      inputs.push_back(makeString("Selection"));
      inputs.push_back(makeString("nearest"));
    }
    if (output == Output::TableAndDistances) {
      inputs.push_back(makeString("Patches"));
      inputs.push_back(nlstack::embedded::makeLogical(false));
    }
    const int nlhs = output == Output::TwoOutputs ? 2 : output == Output::TableOnly ? 1 : 3;
    auto result = nlstack::embedded::callEntry(steered ? nlstack::tiltseekEntry : nlstack::peerseekEntry, nlhs, inputs);
    // This does not leave the loop body: the loop stops at its next check, so the cleanup below
    // still runs after a failure.
    if (result.failed) state.SkipWithError(result.message.c_str());
    benchmark::DoNotOptimize(result.outputs.data());
  }
  // The limit and the environment variable are process-wide, so they are put back before the next
  // benchmark runs.
  nlstack::embedded::resetHost();
  nlstack::embedded::setCreationLimit(std::size_t{1} << 30);
  unsetenv("NLSTACK_THREADS");
  state.SetLabel(nlstack::simdLevelName(nlstack::activeSimdLevel()));
}

void bigTwoOutputs(benchmark::State& s) { runCall(s, false, 2048, 3, 4, 10, Output::TwoOutputs, false, false); }
void bigTableOnly(benchmark::State& s) { runCall(s, false, 2048, 3, 4, 10, Output::TableOnly, false, false); }
void bigTableAndDistances(benchmark::State& s) {
  runCall(s, false, 2048, 3, 4, 10, Output::TableAndDistances, false, false);
}
// Radius 0 leaves one window position per pixel, against 21 * 21 = 441 at radius 10.
void bigTwoOutputsWs0(benchmark::State& s) { runCall(s, false, 2048, 3, 4, 0, Output::TwoOutputs, false, false); }
void bigTableOnlyWs0(benchmark::State& s) { runCall(s, false, 2048, 3, 4, 0, Output::TableOnly, false, false); }
// Real time is needed because the default CPU time covers the calling thread and would miss the
// workers.
BENCHMARK(bigTwoOutputsWs0)->Name("W-big/peerseek/ws_0/two_outputs")->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bigTableOnlyWs0)->Name("W-big/peerseek/ws_0/table_only")->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bigTwoOutputs)->Name("W-big/peerseek/two_outputs")->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bigTableOnly)->Name("W-big/peerseek/table_only")->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bigTableAndDistances)->Name("W-big/peerseek/table_and_distances_no_patches")->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Half sizes 2 and 15 give 5 x 5 patches and 2 * 15 + 1 = 31 ranks.
void nearestCase(benchmark::State& s, bool steered, bool nearest, bool oneThread) {
  runCall(s, steered, 512, 2, 15, 10, Output::TwoOutputs, nearest, oneThread);
}
void matchFirstFit1(benchmark::State& s) { nearestCase(s, false, false, true); }
void matchNearest1(benchmark::State& s) { nearestCase(s, false, true, true); }
void matchFirstFitAll(benchmark::State& s) { nearestCase(s, false, false, false); }
void matchNearestAll(benchmark::State& s) { nearestCase(s, false, true, false); }
void steerFirstFit1(benchmark::State& s) { nearestCase(s, true, false, true); }
void steerNearest1(benchmark::State& s) { nearestCase(s, true, true, true); }
void steerFirstFitAll(benchmark::State& s) { nearestCase(s, true, false, false); }
void steerNearestAll(benchmark::State& s) { nearestCase(s, true, true, false); }
// These calls are shorter than the 2048 x 2048 ones, so they repeat until a second of wall time
// has built up instead of running a fixed count.
BENCHMARK(matchFirstFit1)->Name("W-nearest/peerseek/first_fit_1_thread")->MinTime(1.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(matchNearest1)->Name("W-nearest/peerseek/nearest_1_thread")->MinTime(1.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(matchFirstFitAll)->Name("W-nearest/peerseek/first_fit_all_threads")->MinTime(1.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(matchNearestAll)->Name("W-nearest/peerseek/nearest_all_threads")->MinTime(1.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(steerFirstFit1)->Name("W-nearest/tiltseek/first_fit_1_thread")->MinTime(1.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(steerNearest1)->Name("W-nearest/tiltseek/nearest_1_thread")->MinTime(1.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(steerFirstFitAll)->Name("W-nearest/tiltseek/first_fit_all_threads")->MinTime(1.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(steerNearestAll)->Name("W-nearest/tiltseek/nearest_all_threads")->MinTime(1.0)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
