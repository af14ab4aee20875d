// The shared neighbour search driven directly with crafted and random patch
// matrices, against the literal search, bit for bit, distance row included.
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "matching/search_neighbours.h"
#include "test_support.h"
#include "tests/oracle/literal_matching.h"

namespace nlstack::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct SearchResult {
  std::vector<double> table;
  std::vector<double> row;
};

SearchResult runScan(const std::vector<double>& patches, int P, int M, int N, int ws, int K) {
  SearchResult out{std::vector<double>(static_cast<std::size_t>(K) * M * N), std::vector<double>(K, -1.0)};
  // An empty patch matrix still gets a valid address.
  const double dummy = 0.0;
  scanNeighbours(patches.empty() ? &dummy : patches.data(), P, M, N, ws, K, out.table.data(), out.row.data());
  return out;
}

SearchResult runOracle(const std::vector<double>& patches, int P, int M, int N, int ws, int K) {
  SearchResult out{std::vector<double>(static_cast<std::size_t>(K) * M * N), std::vector<double>(K, -1.0)};
  const double dummy = 0.0;
  oracle::searchNeighbours(patches.empty() ? &dummy : patches.data(), P, M, N, ws, K, out.table.data(),
                           out.row.data());
  return out;
}

// Pixel 5 of a 4 x 4 image meets the candidates 0, 4, 8, 1, 5, 9, 2, 6, 10 at
// the squared distances 740, 344, 536, 404, 0, 576, 236, 36, 900 (P = 3, its
// own vector is zero). First fit keeps 5, 6, 9, 10.
TEST(NeighbourSearchTest, WorkedExampleColumn) {
  const int P = 3, M = 4, N = 4, K = 9;
  std::vector<double> patches(P * M * N, 0.0);
  auto set = [&](int pix, double x, double y, double z) {
    patches[P * pix] = x;
    patches[P * pix + 1] = y;
    patches[P * pix + 2] = z;
  };
  set(0, 26, 8, 0);   // 740
  set(4, 18, 2, 0);   // 344
  set(8, 22, 6, 4);   // 536
  set(1, 20, 2, 0);   // 404
  set(9, 24, 0, 0);   // 576
  set(2, 14, 6, 2);   // 236
  set(6, 6, 0, 0);    // 36
  set(10, 30, 0, 0);  // 900
  const std::vector<double> expected = {5, 6, 9, 10, 0, 0, 0, 0, 0};
  for (const SearchResult& r : {runScan(patches, P, M, N, 1, K), runOracle(patches, P, M, N, 1, K)}) {
    EXPECT_EQ(std::vector<double>(r.table.begin() + 5 * K, r.table.begin() + 6 * K), expected);
  }
}

struct LastPixelCase {
  const char* name;
  int P, M, N, ws, K;
  std::vector<double> patches;
  std::vector<double> lastColumn;
  std::vector<double> row;
};

// The distance row ends holding the last pixel's entries. In a 2 x 2 image the
// last pixel 3 meets 0, 2, 2, 1, 3, 3, 1, 3, 3: its four zeros take the first
// four slots, and only a late second visit of pixel 1 survives in slot 4.
TEST(NeighbourSearchTest, DistanceRowKeepsTheLastPixelsEntries) {
  // a*a is 0.405 units in the last place of 1.0f: added one element at a time
  // it vanishes twice, added together it would round up to 1 + 2^-23.
  const double a = std::ldexp(0.9, -12);
  const LastPixelCase cases[] = {
      {"sum rounded to single after every element", 3, 2, 2, 1, 6,
       {0.5, 0, 0, 1, a, a, 0.5, 0.5, 0, 0, 0, 0}, {3, 3, 3, 3, 1, 0}, {0, 0, 0, 0, 1.0, 1e10}},
      // Pixel 1 at distance exactly 1e10 is never filed, even into a free slot.
      {"distance 1e10 is dropped", 1, 2, 2, 1, 6, {0.5, 1e5, -0.5, 0}, {3, 3, 3, 3, 0, 0},
       {0, 0, 0, 0, 1e10, 1e10}},
      {"ws = 0: only the pixel itself", 1, 2, 2, 0, 4, {0.5, 1e5, -0.5, 0}, {3, 0, 0, 0}, {0, 1e10, 1e10, 1e10}},
      {"NaN own vector: nothing filed, row still reset", 1, 2, 2, 1, 2, {0, 6, 1, kNaN}, {0, 0}, {1e10, 1e10}},
      {"P = 0: every distance 0, first three in scan order", 0, 2, 2, 1, 3, {}, {0, 2, 2}, {0, 0, 0}},
  };
  for (const LastPixelCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const SearchResult& r : {runScan(c.patches, c.P, c.M, c.N, c.ws, c.K),
                                  runOracle(c.patches, c.P, c.M, c.N, c.ws, c.K)}) {
      EXPECT_EQ(std::vector<double>(r.table.end() - c.K, r.table.end()), c.lastColumn);
      EXPECT_SAME_BITS(c.row, r.row);
    }
  }
}

double drawElement(std::mt19937& rng, int palette) {
  const int roll = static_cast<int>(rng() % 100);
  switch (palette) {
    case 0:
      return roll % 3;
    case 1:
      if (roll < 4) return kNaN;
      if (roll < 7) return roll % 2 ? kInf : -kInf;
      return roll % 4;
    case 2:
      if (roll < 20) return roll % 2 ? 1e150 : 1e25;
      return (roll % 3) * 3e4;
    case 3:
      return (roll % 4) * 1e-30;
    default:
      return std::uniform_real_distribution<double>(-1.0, 1.0)(rng) * (1 << (roll % 12));
  }
}

// Random patch matrices, P = 0 included, against the literal search: table
// and final distance row bit for bit.
TEST(NeighbourSearchTest, AgreesBitForBitWithTheLiteralSearch) {
  std::mt19937 rng(4242);
  for (int trial = 0; trial < 1500; ++trial) {
    const int M = static_cast<int>(rng() % 9), N = static_cast<int>(rng() % 9);
    const int P = static_cast<int>(rng() % 12), K = 1 + static_cast<int>(rng() % 7);
    const int ws = trial % 13 == 0 ? 10 : static_cast<int>(rng() % 5) - 1;
    const int palette = static_cast<int>(rng() % 5);
    std::vector<double> patches(static_cast<std::size_t>(P) * M * N);
    for (double& v : patches) v = drawElement(rng, palette);
    SCOPED_TRACE("trial " + std::to_string(trial) + ": " + std::to_string(M) + " x " + std::to_string(N) + ", P " +
                 std::to_string(P) + ", K " + std::to_string(K) + ", ws " + std::to_string(ws) + ", palette " +
                 std::to_string(palette));
    const SearchResult expected = runOracle(patches, P, M, N, ws, K);
    const SearchResult actual = runScan(patches, P, M, N, ws, K);
    EXPECT_SAME_BITS(expected.table, actual.table);
    if (M > 0 && N > 0) EXPECT_SAME_BITS(expected.row, actual.row);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace nlstack::testing
