// The general search in mirrored tiles (each distance computed once, the
// second half of the shifts read from the first) against the literal scan,
// bit for bit: kernel by kernel on every level with tile widths the search
// may pick and some it never does, over arbitrary patch matrices; and
// through tiltseek, where the layout is the search's own choice, on every
// level and on 1, 2, 3 and 8 threads.
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "matching/neighbour_kernels.h"
#include "matching/search_neighbours.h"
#include "random_images.h"
#include "simd_levels.h"
#include "test_support.h"
#include "tests/oracle/literal_matching.h"
#include "host/module_entries.h"

namespace nlstack::testing {
namespace {

std::vector<std::pair<std::string, const SearchKernels*>> kernelSets() {
  std::vector<std::pair<std::string, const SearchKernels*>> sets;
  for (SimdLevel level : {SimdLevel::Portable, SimdLevel::Avx2, SimdLevel::Avx512})
    if (level <= cpuSimdLevel()) sets.emplace_back(simdLevelName(level), &searchKernelsFor(level));
#if defined(NLSTACK_HAVE_EMULATED_AVX512)
  if (emulated::avx512Runs()) sets.emplace_back("emulated avx512", &emulated::avx512SearchKernels());
#endif
  return sets;
}

// The image's height in tiles of the level: M = tiles*H + extra.
struct TileCase {
  int32_t tiles, extra, N, P, ws, K, tileColumns;
  Values values;
};

// Several row and column tiles with partial ones (odd M and N), an image
// narrower than a tile and one column wide, a single partial row tile, the
// last tile's lanes past the image, ws beyond a tile's width (and for the
// portable layer its height) and beyond the image, ws = 1, rows of the top
// and bottom tiles clamped; P = 1 and long patches; K = 1, fixed slot
// counts, a run-time count and counts above 64; NaN with payloads, Inf,
// huge and tiny values, and ties.
const TileCase kCases[] = {
    {2, 5, 37, 25, 4, 9, 16, Values::Special}, {1, 3, 29, 15, 3, 5, 8, Values::Ties},
    {3, 0, 40, 9, 6, 1, 24, Values::Ties},     {1, 1, 7, 25, 13, 7, 16, Values::Special},
    {0, 9, 20, 9, 2, 3, 8, Values::Ties},      {2, 7, 1, 3, 5, 9, 16, Values::Special},
    {1, 0, 33, 1, 1, 15, 32, Values::Ties},    {2, 1, 26, 9, 20, 11, 8, Values::Smooth},
    {1, 11, 19, 9, 4, 20, 16, Values::Ties},   {1, 2, 18, 9, 3, 81, 8, Values::Ties},
    {1, 5, 45, 49, 10, 9, 64, Values::Wide},   {2, 3, 21, 4, 2, 129, 5, Values::Special},
    {1, 7, 30, 7, 9, 65, 11, Values::Ties},
};

TEST(MirroredTiles, KernelsMatchLiteralScan) {
  uint64_t seed = 6100;
  for (const auto& [name, kernels] : kernelSets()) {
    for (const TileCase& t : kCases) {
      const int32_t M = static_cast<int32_t>(t.tiles * kernels->shiftTileRows + t.extra), N = t.N;
      SCOPED_TRACE(::testing::Message() << name << ": " << M << " x " << N << ", P " << t.P << ", ws " << t.ws
                                        << ", K " << t.K << ", tile columns " << t.tileColumns);
      const int32_t P = t.P, K = t.K;
      const std::size_t MN = static_cast<std::size_t>(M) * N;
      const auto patches = randomValues(P * MN, t.values, seed++);
      std::vector<double> table(K * MN), row(K), distances(K * MN);
      oracle::searchNeighbours(patches.data(), P, M, N, t.ws, K, table.data(), row.data(), distances.data());

      std::vector<double> fastTable(K * MN), fastDistances(K * MN, -1.0);
      const MirrorSearchJob job{patches.data(), P, M, N, t.ws, K, fastTable.data(), fastDistances.data(),
                                t.tileColumns};
      const int64_t bytes = mirrorScratchBytes(kernels->shiftTileRows, kernels->groupWidth, t.tileColumns, P, t.ws, K);
      char* scratch = static_cast<char*>(::operator new(static_cast<std::size_t>(bytes), std::align_val_t{64}));
      // Every byte the kernel reads before writing it would show as a NaN.
      std::memset(scratch, 0xff, static_cast<std::size_t>(bytes));
      const int64_t tiles = (M + kernels->shiftTileRows - 1) / kernels->shiftTileRows *
                            ((N + int64_t{t.tileColumns} - 1) / t.tileColumns);
      // One scratch for all tiles, last first: no tile may rely on what the
      // one before left in it.
      for (int64_t tile = tiles - 1; tile >= 0; --tile) kernels->mirrorTiles(job, scratch, tile, tile + 1);
      ::operator delete(scratch, std::align_val_t{64});
      EXPECT_SAME_BITS(table, fastTable);
      EXPECT_SAME_BITS(distances, fastDistances);
    }
  }
}

// Stripes of one group's height and of several, the last one partial (odd
// M) or a whole group's, several column chunks and one, grids of shifts
// past the window's last column (2 ws + 1 not a multiple of 3), ws beyond
// the stripe and the image, rows clamped at both ends within one stripe;
// P = 1, K = 1 and up to 64; on 1 and 3 threads.
TEST(MirroredStripes, MatchLiteralScan) {
  struct StripeCase {
    int32_t M, N, P, ws, K, stripeGroups, chunks;
    Values values;
  };
  const StripeCase cases[] = {
      {37, 29, 9, 3, 9, 2, 3, Values::Special}, {16, 20, 25, 5, 5, 1, 1, Values::Ties},
      {45, 9, 1, 1, 1, 3, 2, Values::Ties},     {23, 31, 15, 12, 7, 1, 4, Values::Special},
      {64, 17, 9, 4, 64, 4, 1, Values::Wide},   {30, 40, 4, 2, 33, 2, 5, Values::Smooth},
      {9, 12, 9, 30, 11, 1, 2, Values::Ties},
  };
  uint64_t seed = 6300;
  for (const auto& [name, kernels] : kernelSets()) {
    for (const StripeCase& t : cases) {
      const int32_t W = kernels->groupWidth;
      SCOPED_TRACE(::testing::Message() << name << ": " << t.M << " x " << t.N << ", P " << t.P << ", ws " << t.ws
                                        << ", K " << t.K << ", stripes of " << t.stripeGroups * W << " rows");
      const std::size_t MN = static_cast<std::size_t>(t.M) * t.N;
      const auto patches = randomValues(t.P * MN, t.values, seed++);
      std::vector<double> table(t.K * MN), row(t.K), distances(t.K * MN);
      oracle::searchNeighbours(patches.data(), t.P, t.M, t.N, t.ws, t.K, table.data(), row.data(), distances.data());
      for (int threads : {1, 3}) {
        StripeLayout layout;
        layout.stripeRows = int64_t{t.stripeGroups} * W;
        layout.shiftChunks = t.chunks;
        layout.shiftUnits = (int64_t{t.ws} + 1) * t.chunks;
        layout.threads = threads;
        std::vector<double> fastTable(t.K * MN), fastDistances(t.K * MN, -1.0);
        ASSERT_TRUE(scanStripes(*kernels, layout, patches.data(), t.P, t.M, t.N, t.ws, t.K, fastTable.data(),
                                fastDistances.data()));
        EXPECT_SAME_BITS(table, fastTable);
        EXPECT_SAME_BITS(distances, fastDistances);
      }
    }
  }
}

// Whatever layout the search picks, all its threads' scratch stays within
// the size of the patch matrix (8 P MN bytes), each thread's block is the
// one its kernels carve, and W-steer's shape on one thread is mirrored.
TEST(MirroredTiles, LayoutsStayWithinThePatchMatrixSize) {
  struct Shape {
    int32_t M, N, P, ws, K;
  };
  const Shape shapes[] = {{256, 256, 49, 10, 9}, {300, 70, 49, 4, 9}, {48, 8, 9, 2, 3},
                          {1000, 37, 35, 7, 81}, {130, 900, 1, 1, 1}, {64, 64, 49, 30, 15}};
  for (const auto& [name, kernels] : kernelSets()) {
    for (const Shape& t : shapes) {
      for (int threads : {1, 2, 7, 15, 64}) {
        SCOPED_TRACE(::testing::Message() << name << ": " << t.M << " x " << t.N << ", ws " << t.ws << ", "
                                          << threads << " threads");
        ScopedEnv count("NLSTACK_THREADS", std::to_string(threads));
        const MirrorLayout layout = chooseMirrorLayout(*kernels, t.M, t.N, t.P, t.ws, t.K);
        EXPECT_LE(layout.threads * layout.perThread, 8 * int64_t{t.P} * t.M * t.N);
        EXPECT_LE(layout.threads, threads);
        if (layout.threads > 0) {
          EXPECT_EQ(layout.perThread, mirrorScratchBytes(kernels->shiftTileRows, kernels->groupWidth,
                                                         layout.tileColumns, t.P, t.ws, t.K));
        }
      }
    }
    ScopedEnv one("NLSTACK_THREADS", "1");
    EXPECT_GE(chooseMirrorLayout(*kernels, 256, 256, 49, 10, 9).threads, 1) << name;
  }
}

class MirroredThroughTiltseek : public HostTest {};

// Images whose search the mirrored layouts take (tiles on one thread where
// their halo is the smaller, stripes elsewhere: both on every level), on
// every level and on 1, 2, 3 and 8 threads: the table, the patches, the
// distances and the host's distance row of the literal stages.
TEST_F(MirroredThroughTiltseek, MatchesLiteralStagesOnEveryLevelAndThreadCount) {
  struct Case {
    int32_t M, N, pr, pc, pk, ws;
    Values values;
  };
  const Case cases[] = {{300, 70, 3, 3, 4, 4, Values::Special},
                        {131, 45, 2, 2, 2, 6, Values::Ties},
                        {200, 120, 2, 2, 4, 5, Values::Smooth}};
  std::map<std::string, std::set<MirroredSearch>> taken;
  uint64_t seed = 6500;
  for (const Case& t : cases) {
    SCOPED_TRACE(::testing::Message() << t.M << " x " << t.N << ", ws " << t.ws);
    const int32_t P = (2 * t.pr + 1) * (2 * t.pc + 1), K = 2 * t.pk + 1;
    const std::size_t MN = static_cast<std::size_t>(t.M) * t.N;
    const auto image = randomValues(MN, t.values, seed++);
    std::vector<double> orientation(MN);
    for (std::size_t i = 0; i < MN; ++i) orientation[i] = 1.2 + 0.3 * std::sin(0.01 * static_cast<double>(i));
    std::vector<double> patches(P * MN), table(K * MN), row(K), distances(K * MN);
    oracle::sampleSteeredPatches(image.data(), t.M, t.N, orientation.data(), t.pr, t.pc, patches.data());
    oracle::searchNeighbours(patches.data(), P, t.M, t.N, t.ws, K, table.data(), row.data(), distances.data());
    for (const TestLevel& level : testLevels()) {
      for (int threads : {1, 2, 3, 8}) {
        ScopedLevel selected(level);
        ScopedEnv count("NLSTACK_THREADS", std::to_string(threads));
        SCOPED_TRACE(level.name() + ", " + std::to_string(threads) + " threads");
#if defined(NLSTACK_HAVE_EMULATED_AVX512)
        const SearchKernels& kernels = level.emulated ? emulated::avx512SearchKernels() : searchKernelsFor(level.simd);
#else
        const SearchKernels& kernels = searchKernelsFor(level.simd);
#endif
        const MirroredSearch how = chooseMirroredSearch(kernels, t.M, t.N, P, t.ws, K);
        EXPECT_NE(how, MirroredSearch::None);
        taken[level.name()].insert(how);
        embedded::resetHost();
        const auto result = embedded::callEntry(
            tiltseekEntry, 3,
            {embedded::makeDouble(t.M, t.N, image), embedded::makeRow({double(t.pr), double(t.pc), double(t.pk)}),
             embedded::makeDouble(t.M, t.N, orientation), embedded::makeRow({double(t.ws)})});
        ASSERT_FALSE(result.failed) << result.message;
        EXPECT_SAME_BITS(table, embedded::arrayValues(result.outputs[0]));
        EXPECT_SAME_BITS(patches, embedded::arrayValues(result.outputs[1]));
        EXPECT_SAME_BITS(distances, embedded::arrayValues(result.outputs[2]));
        const mxArray* distanceRow = nullptr;
        for (const auto& call : embedded::hostCalls())
          if (call.op == embedded::HostOp::Create) distanceRow = call.array;
        ASSERT_NE(distanceRow, nullptr);
        EXPECT_SAME_BITS(row, embedded::arrayValues(distanceRow));
      }
    }
  }
  for (const TestLevel& level : testLevels())
    EXPECT_EQ(taken[level.name()], (std::set<MirroredSearch>{MirroredSearch::Stripes, MirroredSearch::Tiles}))
        << level.name();
}

}  // namespace
}  // namespace nlstack::testing
