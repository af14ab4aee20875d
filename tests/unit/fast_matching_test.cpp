// The fast matching stages against the literal ones (tests/oracle), bit for
// bit, on every vector level this CPU runs (the AVX-512 kernels emulated
// too) and on 1, 2, 3 and 8 threads.
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <type_traits>

#include "matching/sample_steered_patches.h"
#include "matching/neighbour_kernels.h"
#include "matching/search_neighbours.h"
#include "runtime/dispatch_record.h"
#include "runtime/simd_level.h"
#include "random_images.h"
#include "simd_levels.h"
#include "test_support.h"
#include "tests/oracle/literal_matching.h"

namespace nlstack::testing {
namespace {

using embedded::callEntry;
using embedded::makeDouble;
using embedded::makeRow;

// Runs check(threads) once per (level, thread count) with the level selected.
template <typename Check>
void forEveryConfiguration(const Check& check) {
  for (const TestLevel& level : testLevels()) {
    for (int threads : {1, 2, 3, 8}) {
      ScopedLevel selected(level);
      ScopedEnv count("NLSTACK_THREADS", std::to_string(threads));
      SCOPED_TRACE(level.name() + ", " + std::to_string(threads) + " threads");
      if constexpr (std::is_invocable_v<Check, int>) check(threads);
      else check();
    }
  }
}

// The module calls ask for the distances on odd thread counts, so every level
// runs both the two- and the three-output call.
int outputsFor(int threads) { return threads % 2 == 1 ? 3 : 2; }

struct Case {
  int M, N;
  double pr, pc, pk, ws;
  Values values;
};

// Borders on every side, groups with and without clamped rows for 4 and 8
// lanes, partial groups (odd M), images shorter than a group (gathered) and
// than half a group (scanned pixel by pixel), ws = 0, ws beyond the image,
// ws > 64 (row-by-row blocks), negative ws, K = 1, K with slots on the stack
// and above the kernels' stack limit (65, 127, 129, 201: slots in scratch,
// for peerseek's shift search too), P = 1, both radii negative
// and empty images. Images at least a tile high are searched by peerseek
// from the image itself (several tiles, partial ones and partial groups,
// rows clamped at the top, the bottom or both within one tile, ws beyond
// the tile and the image, columns clamped, images narrower than the window,
// ws = 0, P = 1, K on the stack and above the kernel limit; below, wider
// windows). Windows wider than a block of the general kernel holds: blocks
// of fewer rows than the window, and rows computed and filed in pieces of
// columns (tiltseek on the portable layer's small blocks reaches them with
// these sizes), with and without clamped rows.
const Case kCases[] = {
    {4, 50, 0, 0, 1, 24, Values::Ties},     {56, 45, 0, 1, 2, 24, Values::Special},
    {30, 31, 1, 0, 1, 9, Values::Ties},
    {70, 23, 1, 1, 4, 3, Values::Special},  {41, 30, 2, 1, 2, 5, Values::Ties},
    {35, 20, 0, 0, 1, 2, Values::Wide},     {60, 19, 3, 2, 7, 0, Values::Special},
    {64, 17, 1, 2, 2, 0, Values::Smooth},   {33, 28, 1, 1, 10, 4, Values::Ties},
    {40, 24, 1, 1, 40, 3, Values::Special}, {150, 12, 1, 0, 3, 2, Values::Ties},
    {48, 3, 1, 1, 2, 4, Values::Special},   {40, 1, 1, 2, 2, 3, Values::Ties},
    {13, 11, 1, 1, 2, 2, Values::Ties},     {37, 9, 1, 2, 4, 3, Values::Special},
    {29, 7, 2, 1, 1, 4, Values::Smooth},    {19, 6, 1, 1, 3, 2, Values::Wide},
    {5, 4, 1, 1, 3, 6, Values::Ties},       {1, 17, 0, 2, 2, 2, Values::Special},
    {17, 1, 2, 0, 2, 3, Values::Ties},      {1, 1, 1, 1, 4, 1, Values::Smooth},
    {23, 5, 0, 0, 0, 3, Values::Ties},      {21, 8, 1, 1, 0, 2, Values::Special},
    {11, 10, 1, 0, 12, 2, Values::Ties},    {9, 9, 0, 1, 33, 2, Values::Ties},
    {12, 7, 1, 1, 40, 1, Values::Special},  {15, 6, 1, 1, 2, 0, Values::Special},
    {10, 6, -1, -1, 2, 2, Values::Ties},    {8, 9, 1, 1, 2, -1, Values::Ties},
    {0, 5, 1, 1, 2, 2, Values::Ties},       {6, 0, 1, 1, 2, 2, Values::Ties},
    {26, 7, 1, 1, 2, 1, Values::Special},   {30, 4, 0, 1, 3, 5, Values::Ties},
    {6, 5, 1, 0, 2, 70, Values::Ties},      {2, 13, 1, 1, 2, 2, Values::Special},
    {3, 11, 0, 1, 1, 3, Values::Ties},      {37, 20, 1, 1, 32, 3, Values::Special},
    {45, 13, 1, 2, 63, 2, Values::Smooth},  {100, 60, 2, 2, 64, 4, Values::Ties},
    {21, 10, 1, 1, 100, 5, Values::Ties},
};

// The host's distance row of the last call: the last array it created.
std::vector<double> lastDistanceRow() {
  const mxArray* row = nullptr;
  for (const auto& call : embedded::hostCalls())
    if (call.op == embedded::HostOp::Create) row = call.array;
  return row == nullptr ? std::vector<double>{} : embedded::arrayValues(row);
}

struct Expected {
  std::vector<double> table, patches, distanceRow, distances;
};

int32_t truncated(double v) { return static_cast<int32_t>(v); }

class FastMatchingTest : public HostTest {
 protected:
  static Expected literalMatch(const Case& t, const std::vector<double>& image, const double* orientation) {
    const int32_t pr = truncated(t.pr), pc = truncated(t.pc);
    const int32_t K = 2 * truncated(t.pk) + 1, P = (2 * pc + 1) * (2 * pr + 1);
    const std::size_t MN = static_cast<std::size_t>(t.M) * t.N;
    Expected e{std::vector<double>(K * MN), std::vector<double>(P * MN), std::vector<double>(K),
               std::vector<double>(K * MN)};
    if (orientation == nullptr) oracle::extractPatches(image.data(), t.M, t.N, pr, pc, P, e.patches.data());
    else oracle::sampleSteeredPatches(image.data(), t.M, t.N, orientation, pr, pc, e.patches.data());
    oracle::searchNeighbours(e.patches.data(), P, t.M, t.N, truncated(t.ws), K, e.table.data(),
                             e.distanceRow.data(), e.distances.data());
    return e;
  }

  // Bit for bit, NaN payloads included: both samplers keep the first term's
  // payload when two terms are NaN (SampleKeepsFirstTermsNaNPayload).
  static void expectOutputs(const Expected& expected, const embedded::CallResult& result) {
    ASSERT_FALSE(result.failed) << result.message;
    EXPECT_SAME_BITS(expected.table, embedded::arrayValues(result.outputs[0]));
    EXPECT_SAME_BITS(expected.patches, embedded::arrayValues(result.outputs[1]));
    EXPECT_SAME_BITS(expected.distanceRow, lastDistanceRow());
    if (result.outputs.size() == 3) {
      EXPECT_SAME_BITS(expected.distances, embedded::arrayValues(result.outputs[2]));
    }
  }
};

TEST_F(FastMatchingTest, PeerseekMatchesLiteralStages) {
  uint64_t seed = 1;
  for (const Case& t : kCases) {
    SCOPED_TRACE(::testing::Message() << t.M << " x " << t.N << ", fs " << t.pr << " " << t.pc << " " << t.pk
                                      << ", ws " << t.ws);
    const auto image = randomValues(static_cast<std::size_t>(t.M) * t.N, t.values, seed++);
    const Expected expected = literalMatch(t, image, nullptr);
    forEveryConfiguration([&](int threads) {
      embedded::resetHost();
      expectOutputs(expected, callEntry(peerseekEntry, outputsFor(threads),
                                        {makeDouble(t.M, t.N, image), makeRow({t.pr, t.pc, t.pk}), makeRow({t.ws})}));
    });
  }
}

// Windows whose rows clamp at the top and the bottom of one tile (4 lanes x
// 12 chains), and beyond the image on every side (4 x 4), with the search
// from the image itself: large enough for its scratch to fit the bound.
TEST_F(FastMatchingTest, PeerseekMatchesLiteralStagesWithWideWindows) {
  const Case cases[] = {{64, 24, 2, 2, 4, 22, Values::Special}, {32, 24, 2, 2, 2, 33, Values::Ties}};
  uint64_t seed = 50;
  for (const Case& t : cases) {
    SCOPED_TRACE(::testing::Message() << t.M << " x " << t.N << ", ws " << t.ws);
    const auto image = randomValues(static_cast<std::size_t>(t.M) * t.N, t.values, seed++);
    const Expected expected = literalMatch(t, image, nullptr);
    forEveryConfiguration([&](int threads) {
      embedded::resetHost();
      expectOutputs(expected, callEntry(peerseekEntry, outputsFor(threads),
                                        {makeDouble(t.M, t.N, image), makeRow({t.pr, t.pc, t.pk}), makeRow({t.ws})}));
    });
  }
}

// A tile that is not the last, whose last lane row reaches exactly one row
// past the image at the widest shift (M = t*H + H - 1 + ws with t = 1, H the
// level's tile height): its rows clamp although its first row is ws rows
// inside. Through peerseek on every level, 1 and 3 threads; the record shows
// that the shift search is what ran.
TEST_F(FastMatchingTest, ShiftSearchClampsAnInnerTileWhoseLastRowLeavesTheImageByOne) {
  for (SimdLevel level : supportedLevels()) {
    const int64_t H = searchKernelsFor(level).shiftTileRows;
    // K = 49 slots for 49 candidates: every candidate is filed, in a slot its
    // distance decides, so a wrong distance for the clamped row shows.
    const Case t{static_cast<int>(2 * H - 1 + 3), 80, 1, 1, 24, 3, Values::Smooth};
    SCOPED_TRACE(::testing::Message() << simdLevelName(level) << ": " << t.M << " x " << t.N << ", tile rows " << H);
    const auto image = randomValues(static_cast<std::size_t>(t.M) * t.N, t.values, 70 + H);
    const Expected expected = literalMatch(t, image, nullptr);
    for (int threads : {1, 3}) {
      ScopedEnv simd("NLSTACK_SIMD", simdLevelName(level));
      ScopedEnv count("NLSTACK_THREADS", std::to_string(threads));
      SCOPED_TRACE(::testing::Message() << threads << " threads");
      embedded::resetHost();
      clearDispatchRecord();
      expectOutputs(expected, callEntry(peerseekEntry, 2,
                                        {makeDouble(t.M, t.N, image), makeRow({t.pr, t.pc, t.pk}), makeRow({t.ws})}));
      SimdLevel ran;
      ASSERT_TRUE(lastDispatch(DispatchSite::ShiftSearch, &ran));
      EXPECT_EQ(ran, level);
    }
  }
}

// Orientations: a smooth field with the axis-aligned value, pi/2, 0 and NaN
// mixed in.
std::vector<double> orientationField(std::size_t count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> o(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double roll = unit(rng);
    o[i] = roll < 0.1 ? 1.5707963 : roll < 0.15 ? M_PI / 2 : roll < 0.2 ? 0.0 : roll < 0.22 ? NAN
                                                                                             : 1.2 + 0.05 * i;
  }
  return o;
}

TEST_F(FastMatchingTest, TiltseekMatchesLiteralStages) {
  uint64_t seed = 100;
  for (const Case& t : kCases) {
    SCOPED_TRACE(::testing::Message() << t.M << " x " << t.N << ", fs " << t.pr << " " << t.pc << " " << t.pk
                                      << ", ws " << t.ws);
    const std::size_t MN = static_cast<std::size_t>(t.M) * t.N;
    const auto image = randomValues(MN, t.values, seed++);
    const auto orientation = orientationField(MN, seed++);
    const Expected expected = literalMatch(t, image, orientation.data());
    forEveryConfiguration([&](int threads) {
      embedded::resetHost();
      expectOutputs(expected, callEntry(tiltseekEntry, outputsFor(threads),
                                        {makeDouble(t.M, t.N, image), makeRow({t.pr, t.pc, t.pk}),
                                         makeDouble(t.M, t.N, orientation), makeRow({t.ws})}));
    });
  }
}

// The search alone over arbitrary patch matrices (not image blocks), with
// slot counts the modules never pass (even K, 64 and 65 around the kernel
// limit) and patch lengths of 0 and below.
TEST_F(FastMatchingTest, SearchMatchesLiteralScanOnArbitraryPatches) {
  struct SearchCase {
    int32_t P, M, N, ws, K;
    Values values;
  };
  const SearchCase cases[] = {
      {7, 21, 6, 2, 4, Values::Special}, {3, 18, 5, 3, 64, Values::Ties}, {2, 9, 4, 2, 65, Values::Ties},
      {1, 30, 3, 4, 9, Values::Wide},    {0, 7, 5, 1, 3, Values::Ties},   {-3, 6, 4, 1, 3, Values::Ties},
      {5, 3, 3, 9, 5, Values::Special},  {4, 17, 7, 1, 2, Values::Smooth},   {2, 7, 3, 65, 5, Values::Special},
  };
  uint64_t seed = 500;
  for (const SearchCase& t : cases) {
    SCOPED_TRACE(::testing::Message() << "P " << t.P << ", " << t.M << " x " << t.N << ", ws " << t.ws << ", K " << t.K);
    const std::size_t MN = static_cast<std::size_t>(t.M) * t.N;
    auto patches = randomValues((t.P > 0 ? t.P : 0) * MN, t.values, seed++);
    patches.push_back(0.0);  // never empty: the literal scan offsets its address
    std::vector<double> table(t.K * MN), row(t.K), distances(t.K * MN);
    oracle::searchNeighbours(patches.data(), t.P, t.M, t.N, t.ws, t.K, table.data(), row.data(), distances.data());
    forEveryConfiguration([&] {
      std::vector<double> fastTable(t.K * MN), fastRow(t.K, -1.0), fastDistances(t.K * MN, -1.0);
      scanNeighbours(patches.data(), t.P, t.M, t.N, t.ws, t.K, fastTable.data(), fastRow.data(),
                     fastDistances.data());
      EXPECT_SAME_BITS(table, fastTable);
      EXPECT_SAME_BITS(row, fastRow);
      EXPECT_SAME_BITS(distances, fastDistances);
    });
  }
}

// Where two terms of a sample are NaN, the first term's payload survives, as
// the left-to-right sum reads; on every level and thread count.
TEST_F(FastMatchingTest, SampleKeepsFirstTermsNaNPayload) {
  const uint64_t bitsA = 0x7ff8000123400000ull, bitsB = 0xfff8000567800000ull;
  double nanA, nanB;
  std::memcpy(&nanA, &bitsA, sizeof nanA);
  std::memcpy(&nanB, &bitsB, sizeof nanB);
  // Pixel (0, 0) reads corners (0, 0) and (1, 0) with weights 1 and 0.
  const std::vector<double> image{nanA, nanB, 1, 2, 3, 4, 5, 6, 7};
  const std::vector<double> orientation(9, 1.5707963);
  const double expected = static_cast<double>(static_cast<float>(nanA));
  forEveryConfiguration([&] {
    std::vector<double> patches(9);
    sampleSteeredPatches(image.data(), 3, 3, orientation.data(), 0, 0, patches.data());
    EXPECT_EQ(bitsOf(patches[0]), bitsOf(expected));
  });
}

// The call contract stays: the distance row is created and read on the
// calling thread right after the outputs, also for an empty image.
TEST_F(FastMatchingTest, DistanceRowIsCreatedAfterOutputsAtAnyThreadCount) {
  ScopedEnv count("NLSTACK_THREADS", "8");
  for (int M : {0, 9}) {
    embedded::resetHost();
    auto result = callEntry(peerseekEntry, 2, {makeDouble(M, 6, std::vector<double>(M * 6, 1.0)),
                                               makeRow({1, 1, 2}), makeRow({2})});
    ASSERT_FALSE(result.failed) << result.message;
    const auto calls = embedded::coreHostCalls();
    ASSERT_EQ(calls.size(), 11u);
    EXPECT_EQ(calls[9].op, embedded::HostOp::Create);
    EXPECT_EQ(calls[9].rows, 1);
    EXPECT_EQ(calls[9].columns, 5);
    EXPECT_EQ(calls[10].op, embedded::HostOp::GetPr);
    EXPECT_EQ(calls[10].array, calls[9].array);
  }
}

}  // namespace
}  // namespace nlstack::testing
