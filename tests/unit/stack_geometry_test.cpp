// The addressing shared by stackgather and stackscatter, pinned by tables of
// the defining cases (the literal oracle decodes and addresses on its own).
#include <cmath>
#include <cstdint>
#include <limits>

#include "stackconv/stack_geometry.h"
#include "test_support.h"

namespace nlstack::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct HalfSizeCase {
  double size[3];
  HalfSizes expected;
};

TEST(StackGeometry, DecodeHalfSizesHalvesInSingleAndFloors) {
  const HalfSizeCase cases[] = {
      {{3, 3, 3}, {1, 1, 1}},
      {{4, 2, 2}, {2, 1, 1}},
      {{1, 1, 1}, {0, 0, 0}},
      {{0, 0, 0}, {0, 0, 0}},
      {{5, 2.5, -0.0}, {2, 1, 0}},
      // 0.999999995 rounds up to 1.0f; 0.99999995 rounds down to 0.99999994f.
      {{1.99999999, 1.9999999, 1.9}, {1, 0, 0}},
      {{3.9, 3.99999999, 2}, {1, 2, 1}},
      {{-1, -0.5, -3}, {-1, -1, -2}},
  };
  for (const HalfSizeCase& c : cases) {
    const HalfSizes h = decodeHalfSizes(c.size);
    EXPECT_EQ(h.hr, c.expected.hr) << c.size[0];
    EXPECT_EQ(h.hc, c.expected.hc) << c.size[1];
    EXPECT_EQ(h.hn, c.expected.hn) << c.size[2];
  }
}

struct NeighbourCase {
  double value;
  int32_t M;
  int32_t qr;
  int32_t qc;
};

TEST(StackGeometry, DecodeNeighbourIndexTruncatesAndFloorsTheColumn) {
  const int32_t kMin = INT32_MIN;
  const int32_t kMax = INT32_MAX;
  const NeighbourCase cases[] = {
      {7.9, 3, 1, 2},
      {-0.5, 3, 0, 0},
      {-1, 3, 2, -1},
      {9, 3, 0, 3},  // MN on a 3 x 3 image: top of the column past the last
      {4, 3, 1, 1},
      {2147483647.5, 3, 1, 715827882},
      {-2147483648.9, 3, 1, -715827883},  // still in range: truncates to INT32_MIN
      // NaN and everything outside the 32-bit range stand for INT32_MIN.
      {kNaN, 3, 1, -715827883},
      {-kNaN, 3, 1, -715827883},
      {kInf, 3, 1, -715827883},
      {-kInf, 3, 1, -715827883},
      {1e300, 3, 1, -715827883},
      {2147483648.0, 3, 1, -715827883},
      {-2147483649.0, 3, 1, -715827883},
      // qc*M leaves the 32-bit range; qr must still be exact.
      {kNaN, 7, 5, -306783379},
      {kNaN, kMax, kMax - 1, -2},
      {-1, kMax, kMax - 1, -1},
      // One row: the row is always 0 and the column is the index itself.
      {kNaN, 1, 0, kMin},
      {-1, 1, 0, -1},
      {5.5, 1, 0, 5},
      {2147483647.0, 1, 0, kMax},
  };
  for (const NeighbourCase& c : cases) {
    const NeighbourPosition q = decodeNeighbourIndex(c.value, c.M);
    EXPECT_EQ(q.qr, c.qr) << c.value << " with M = " << c.M;
    EXPECT_EQ(q.qc, c.qc) << c.value << " with M = " << c.M;
  }
}

struct SampleCase {
  NeighbourPosition q;
  int32_t dr, dc, M, N;
  int64_t expected;
};

TEST(StackGeometry, StackSampleIndexClampsRowAndColumnSeparately) {
  const int32_t kMin = INT32_MIN;
  const int32_t kMax = INT32_MAX;
  const SampleCase cases[] = {
      {{0, 0}, -1, -1, 3, 3, 0},
      {{2, 1}, 1, 0, 3, 3, 5},   // past the bottom row: stays in column 1, not (0, 2)
      {{0, 1}, -1, 0, 3, 3, 3},  // above the top row: stays in column 1, not (2, 0)
      {{2, -1}, 0, 0, 3, 3, 2},  // q = -1
      {{0, 3}, 0, 0, 3, 3, 6},   // q = MN
      {{1, 1}, 1, 1, 3, 3, 8},
      {{1, 1}, -1, 1, 3, 3, 6},
      {{2, 2}, 2, 2, 3, 3, 8},
      {{1, 2}, 0, -5, 4, 5, 1},
      // One row and a NaN neighbour: column INT32_MIN plus an offset must not
      // overflow before the clamp.
      {{0, kMin}, 0, -2, 1, 4, 0},
      {{0, kMin}, 0, 2, 1, 4, 0},
      {{0, kMax}, 0, 2, 1, 4, 3},
      {{kMax - 1, 0}, 2, 0, kMax, 1, kMax - 1},
      {{5, 1}, 0, 0, 65536, 2, 65541},
  };
  for (const SampleCase& c : cases) {
    EXPECT_EQ(stackSampleIndex(c.q, c.dr, c.dc, c.M, c.N), c.expected)
        << "(" << c.q.qr << ", " << c.q.qc << ") + (" << c.dr << ", " << c.dc << ") on " << c.M << " x " << c.N;
  }
}

struct WeightCase {
  int32_t b, n, dr, dc;
  HalfSizes h;
  int64_t expected;
};

TEST(StackGeometry, FlippedWeightIndexMirrorsAllThreeAxes) {
  const HalfSizes cube{1, 1, 1};
  const HalfSizes tall{2, 1, 1};  // filter size (4, 2, 2): Er = 5, Ec = 3, L = 3, Kl = 45
  const WeightCase cases[] = {
      {1, 0, -1, -1, cube, 53},  // last element of kernel 1
      {0, 2, 1, 1, cube, 0},     // first element of kernel 0
      {0, 1, 0, 0, cube, 13},    // centre of kernel 0
      {0, 2, 0, 0, cube, 4},     // centre tap of the last rank: plane 0
      {0, 0, -2, -1, tall, 44},
      {1, 0, -2, -1, tall, 89},
      {0, 1, 1, 0, tall, 21},    // row position hr - dr = 1 varies fastest
      {0, 1, 0, 1, tall, 17},    // column position hc - dc = 0
      {3, 0, 0, 0, HalfSizes{0, 0, 0}, 3},
  };
  for (const WeightCase& c : cases) {
    EXPECT_EQ(flippedWeightIndex(c.b, c.n, c.dr, c.dc, c.h), c.expected)
        << "b " << c.b << " n " << c.n << " dr " << c.dr << " dc " << c.dc;
  }
}

}  // namespace
}  // namespace nlstack::testing
