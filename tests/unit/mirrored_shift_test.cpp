// The shift search with mirrored tiles (the rows of shifts below a pixel read
// from the stored distances of the rows above) against the literal stages,
// bit for bit, kernel by kernel on every level, with the tile widths the
// search may pick and some it never does; and through peerseek, where the
// layout is the search's own choice.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "matching/neighbour_kernels.h"
#include "matching/search_neighbours.h"
#include "random_images.h"
#include "simd_levels.h"
#include "test_support.h"
#include "tests/oracle/literal_matching.h"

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

// The image's height in tiles: M = tiles*H + extra, H the level's
// unmirrored tile height, or rowGroups pixel groups of the level when set.
struct MirrorCase {
  int32_t tiles, extra, N, pr, pc, ws, K, tileColumns;
  Values values;
  int32_t rowGroups = 0;
};

// Several row and column tiles with partial ones (odd M and N), an image
// narrower than one tile and one column wide, a single partial row tile,
// the last tile's lanes past the image, ws beyond a tile's width (and for the
// portable layer its height) and beyond the image, ws = 1, rows of the top
// and bottom tiles clamped; K = 1, fixed slot counts, a run-time count and
// one above the kernels' stack limit; NaN with payloads, Inf and ties.
const MirrorCase kCases[] = {
    {2, 5, 37, 2, 1, 4, 9, 16, Values::Special},  {1, 3, 29, 1, 2, 3, 5, 8, Values::Ties},
    {3, 0, 40, 1, 1, 6, 1, 24, Values::Ties},     {1, 1, 7, 2, 2, 13, 7, 16, Values::Special},
    {0, 9, 20, 1, 1, 2, 3, 8, Values::Ties},      {2, 7, 1, 1, 0, 5, 9, 16, Values::Special},
    {1, 0, 33, 0, 0, 1, 15, 32, Values::Ties},    {2, 1, 26, 1, 1, 20, 11, 8, Values::Smooth},
    {1, 11, 19, 1, 1, 4, 20, 16, Values::Ties},   {1, 2, 18, 1, 1, 3, 81, 8, Values::Ties},
    {1, 5, 45, 3, 3, 10, 9, 64, Values::Wide},
    // Tiles of any number of groups: tall ones whose rows of shifts are
    // filed in several pieces of columns, a count that leaves the chains
    // partly filled, one taller than the image (its halo below cut off),
    // runs of more than 64 candidates per row of shifts, and K above 64.
    {1, 7, 45, 1, 1, 10, 9, 40, Values::Ties, 30},  {2, 3, 23, 2, 1, 5, 15, 23, Values::Special, 7},
    {0, 50, 30, 1, 2, 4, 5, 30, Values::Ties, 20},  {1, 2, 40, 1, 1, 40, 9, 40, Values::Ties, 6},
    {1, 5, 20, 1, 1, 6, 70, 20, Values::Special, 9}, {3, 1, 37, 3, 3, 10, 1, 19, Values::Smooth, 25},
};

TEST(MirroredShiftSearch, KernelsMatchLiteralScan) {
  uint64_t seed = 4100;
  for (const auto& [name, kernels] : kernelSets()) {
    for (const MirrorCase& t : kCases) {
      const int64_t H = t.rowGroups > 0 ? int64_t{t.rowGroups} * kernels->groupWidth : kernels->shiftTileRows;
      const int32_t M = static_cast<int32_t>(t.tiles * H + t.extra), N = t.N;
      SCOPED_TRACE(::testing::Message() << name << ": " << M << " x " << N << ", pr " << t.pr << " pc " << t.pc
                                        << ", ws " << t.ws << ", K " << t.K << ", tiles " << H << " x "
                                        << t.tileColumns);
      const int32_t P = (2 * t.pr + 1) * (2 * t.pc + 1), K = t.K;
      const std::size_t MN = static_cast<std::size_t>(M) * N;
      const auto image = randomValues(MN, t.values, seed++);
      std::vector<double> patches(P * MN), table(K * MN), row(K), distances(K * MN);
      oracle::extractPatches(image.data(), M, N, t.pr, t.pc, P, patches.data());
      oracle::searchNeighbours(patches.data(), P, M, N, t.ws, K, table.data(), row.data(), distances.data());

      std::vector<double> fastTable(K * MN), fastDistances(K * MN, -1.0);
      ShiftSearchJob job{image.data(), M, N, t.pr, t.pc, t.ws, K, fastTable.data(), fastDistances.data(),
                         t.tileColumns, true, static_cast<int32_t>(H)};
      const int64_t bytes = shiftScratchBytes(H, kernels->groupWidth, t.tileColumns, true, t.pr, t.pc, t.ws, K);
      char* scratch = static_cast<char*>(::operator new(static_cast<std::size_t>(bytes), std::align_val_t{64}));
      // Every byte the kernel reads before writing it would show as a NaN.
      std::memset(scratch, 0xff, static_cast<std::size_t>(bytes));
      const int64_t tiles = (M + H - 1) / H * ((N + int64_t{t.tileColumns} - 1) / t.tileColumns);
      // One scratch for all tiles, last first: no tile may rely on what the
      // one before left in it.
      for (int64_t tile = tiles - 1; tile >= 0; --tile) kernels->shiftTiles(job, scratch, tile, tile + 1);
      ::operator delete(scratch, std::align_val_t{64});
      EXPECT_SAME_BITS(table, fastTable);
      EXPECT_SAME_BITS(distances, fastDistances);
    }
  }
}

const SearchKernels& emulatedKernels() {
#if defined(NLSTACK_HAVE_EMULATED_AVX512)
  return emulated::avx512SearchKernels();
#else
  return searchKernelsFor(SimdLevel::Portable);
#endif
}

// Whatever layout the search picks, all its threads' scratch stays within
// the size of the patch matrix (8 P MN bytes), and each thread's block is
// the one its kernels carve.
TEST(MirroredShiftSearch, LayoutsStayWithinThePatchMatrixSize) {
  struct Shape {
    int32_t M, N, pr, pc, ws, K;
  };
  const Shape shapes[] = {{256, 256, 3, 3, 10, 9}, {300, 70, 3, 3, 4, 9}, {48, 8, 1, 1, 2, 3},
                          {1000, 37, 2, 3, 7, 81}, {130, 900, 0, 0, 1, 1}, {64, 64, 3, 3, 30, 15}};
  for (const auto& [name, kernels] : kernelSets()) {
    for (const Shape& t : shapes) {
      for (int threads : {1, 2, 7, 15, 64}) {
        SCOPED_TRACE(::testing::Message() << name << ": " << t.M << " x " << t.N << ", ws " << t.ws << ", "
                                          << threads << " threads");
        ScopedEnv count("NLSTACK_THREADS", std::to_string(threads));
        const ShiftLayout layout = chooseShiftLayout(*kernels, t.M, t.N, t.pr, t.pc, t.ws, t.K);
        const int64_t P = (2 * int64_t{t.pr} + 1) * (2 * int64_t{t.pc} + 1);
        EXPECT_LE(layout.threads * layout.perThread, 8 * P * t.M * t.N);
        EXPECT_LE(layout.threads, threads);
        EXPECT_EQ(layout.perThread, shiftScratchBytes(layout.tileRows, kernels->groupWidth, layout.tileColumns,
                                                      layout.mirrored, t.pr, t.pc, t.ws, t.K));
        EXPECT_EQ(layout.tileRows % kernels->groupWidth, 0);
        if (!layout.mirrored) {
          EXPECT_EQ(layout.tileRows, kernels->shiftTileRows);
        }
      }
    }
  }
}

class MirroredShiftThroughPeerseek : public HostTest {};

// Patches large against the window, so that the stored half fits the
// patch matrix's size and the search mirrors its tiles (of the widths it
// picks for 1, 2, 3 and 8 threads), rows clamped at both ends and columns
// at both sides; both outputs and the distance row.
TEST_F(MirroredShiftThroughPeerseek, MatchesLiteralStagesOnEveryLevelAndThreadCount) {
  struct Case {
    int32_t M, N, pr, pc, pk, ws;
    Values values;
  };
  const Case cases[] = {{300, 70, 3, 3, 4, 4, Values::Special}, {240, 96, 3, 3, 2, 5, Values::Ties}};
  uint64_t seed = 4200;
  for (const Case& t : cases) {
    SCOPED_TRACE(::testing::Message() << t.M << " x " << t.N << ", ws " << t.ws);
    const int32_t P = (2 * t.pr + 1) * (2 * t.pc + 1), K = 2 * t.pk + 1;
    const std::size_t MN = static_cast<std::size_t>(t.M) * t.N;
    const auto image = randomValues(MN, t.values, seed++);
    std::vector<double> patches(P * MN), table(K * MN), row(K), distances(K * MN);
    oracle::extractPatches(image.data(), t.M, t.N, t.pr, t.pc, P, patches.data());
    oracle::searchNeighbours(patches.data(), P, t.M, t.N, t.ws, K, table.data(), row.data(), distances.data());
    for (const TestLevel& level : testLevels()) {
      for (int threads : {1, 2, 3, 8}) {
        ScopedLevel selected(level);
        ScopedEnv count("NLSTACK_THREADS", std::to_string(threads));
        SCOPED_TRACE(level.name() + ", " + std::to_string(threads) + " threads");
        const SearchKernels& kernels = level.emulated ? emulatedKernels() : searchKernelsFor(level.simd);
        const ShiftLayout layout = chooseShiftLayout(kernels, t.M, t.N, t.pr, t.pc, t.ws, K);
        EXPECT_TRUE(layout.mirrored);
        EXPECT_GE(layout.threads, 1);
        std::vector<double> fastTable(K * MN), fastRow(K), fastDistances(K * MN);
        scanNeighboursOfImage(image.data(), t.pr, t.pc, patches.data(), P, t.M, t.N, t.ws, K, fastTable.data(),
                              fastRow.data(), fastDistances.data());
        EXPECT_SAME_BITS(table, fastTable);
        EXPECT_SAME_BITS(row, fastRow);
        EXPECT_SAME_BITS(distances, fastDistances);
      }
    }
  }
}

}  // namespace
}  // namespace nlstack::testing
