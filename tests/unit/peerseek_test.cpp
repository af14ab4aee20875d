// peerseek through the embedded host: argument counts, the order of host
// calls, the documented tables, edge cases, and bit-for-bit agreement with the
// literal stages on random images.
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <string>

#include "matching/extract_patches.h"
#include "matching/search_neighbours.h"
#include "test_support.h"
#include "tests/oracle/literal_matching.h"

namespace nlstack::testing {
namespace {

using embedded::callEntry;
using embedded::CallResult;
using embedded::HostCall;
using embedded::HostOp;
using embedded::makeDouble;
using embedded::makeRow;

const char kInputCountMessage[] =
    "The number of input arguments should be 3: image, filter size, nonlocal search window half size";
const char kOutputCountMessage[] =
    "The output arguments should be 1, 2 or 3: nonlocal neighbour table, patch matrix, neighbour distances";

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class PeerseekTest : public HostTest {};

CallResult runPeerseek(std::size_t M, std::size_t N, const std::vector<double>& image,
                       const std::vector<double>& filter, double ws, int outputs = 2) {
  return callEntry(peerseekEntry, outputs, {makeDouble(M, N, image), makeRow(filter), makeRow({ws})});
}

std::vector<double> columnOf(const std::vector<double>& matrix, std::size_t rows, std::size_t column) {
  return std::vector<double>(matrix.begin() + rows * column, matrix.begin() + rows * (column + 1));
}

std::vector<double> imageOf(std::size_t count, double (*value)(int)) {
  std::vector<double> image(count);
  for (std::size_t i = 0; i < count; ++i) image[i] = value(static_cast<int>(i));
  return image;
}

bool anyCreate() {
  for (const HostCall& call : embedded::hostCalls())
    if (call.op == HostOp::Create) return true;
  return false;
}

// ---------------------------------------------------------------- counts

TEST_F(PeerseekTest, WrongInputCountIsReportedFirstAndCreatesNothing) {
  for (int inputs : {0, 2, 4}) {
    for (int outputs : {0, 1, 2, 3}) {
      SCOPED_TRACE("inputs " + std::to_string(inputs) + ", outputs " + std::to_string(outputs));
      embedded::resetHost();
      std::vector<const mxArray*> args;
      for (int i = 0; i < inputs; ++i) args.push_back(makeRow({1, 1, 1}));
      const CallResult result = callEntry(peerseekEntry, outputs, args);
      EXPECT_TRUE(result.failed);
      EXPECT_EQ(result.identifier, "");
      EXPECT_EQ(result.message, kInputCountMessage);
      EXPECT_FALSE(anyCreate());
      EXPECT_TRUE(embedded::coreHostCalls().empty());
      for (mxArray* out : result.outputs) EXPECT_EQ(out, nullptr);
    }
  }
}

TEST_F(PeerseekTest, WrongOutputCountIsAnErrorAndCreatesNothing) {
  for (int outputs : {0, 4, 5}) {
    SCOPED_TRACE("outputs " + std::to_string(outputs));
    embedded::resetHost();
    const CallResult result = callEntry(peerseekEntry, outputs, {makeDouble(3, 3, {1, 2, 3}), makeRow({1, 1, 1}), makeRow({1})});
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.message, kOutputCountMessage);
    EXPECT_FALSE(anyCreate());
    EXPECT_TRUE(embedded::coreHostCalls().empty());
    for (mxArray* out : result.outputs) EXPECT_EQ(out, nullptr);
  }
}

// ---------------------------------------------------------------- host calls

struct ContractCase {
  std::size_t M, N;
  std::vector<double> filter;
  double ws;
  int K, P;
};

// Reads in order, both outputs created and stored, their data taken, then the
// search's 1 x K distance row: nothing more, also for empty images.
TEST_F(PeerseekTest, HostCallsFollowTheEntryContract) {
  const ContractCase cases[] = {
      {4, 4, {1, 1, 4}, 1, 9, 9},   {3, 5, {0, 2, 0}, 2, 1, 5},  {1, 1, {1.9, 0.7, 2.99}, 1.5, 5, 3},
      {0, 5, {1, 1, 1}, 1, 3, 9},   {4, 0, {1, 0, 2}, 1, 5, 3},  {0, 0, {0, 0, 0}, 0, 1, 1},
      {2, 3, {-1, -1, 0}, -1, 1, 1},
  };
  for (const ContractCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.M) + " x " + std::to_string(c.N) + ", K " + std::to_string(c.K));
    embedded::resetHost();
    const mxArray* image = makeDouble(c.M, c.N, {1, 2, 3, 4, 5, 6, 7, 8});
    const mxArray* filter = makeRow(c.filter);
    const mxArray* radius = makeRow({c.ws});
    const CallResult result = callEntry(peerseekEntry, 2, {image, filter, radius});
    ASSERT_FALSE(result.failed) << result.message;
    const std::vector<HostCall> calls = embedded::coreHostCalls();
    ASSERT_EQ(calls.size(), 11u);
    const int MN = static_cast<int>(c.M * c.N);

    const HostOp reads[] = {HostOp::GetPr, HostOp::GetM, HostOp::GetN, HostOp::GetPr, HostOp::GetPr};
    const mxArray* readFrom[] = {image, image, image, filter, radius};
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(calls[i].op, reads[i]) << "call " << i;
      EXPECT_EQ(calls[i].array, readFrom[i]) << "call " << i;
    }
    const HostCall& table = calls[5];
    const HostCall& patches = calls[6];
    EXPECT_EQ(table.op, HostOp::Create);
    EXPECT_EQ(table.rows, c.K);
    EXPECT_EQ(table.columns, MN);
    EXPECT_EQ(table.flag, 0);
    EXPECT_EQ(patches.op, HostOp::Create);
    EXPECT_EQ(patches.rows, c.P);
    EXPECT_EQ(patches.columns, MN);
    EXPECT_EQ(patches.flag, 0);
    ASSERT_EQ(result.outputs.size(), 2u);
    EXPECT_EQ(result.outputs[0], table.array);
    EXPECT_EQ(result.outputs[1], patches.array);
    EXPECT_EQ(embedded::arrayRows(result.outputs[0]), static_cast<std::size_t>(c.K));
    EXPECT_EQ(embedded::arrayColumns(result.outputs[1]), static_cast<std::size_t>(MN));

    EXPECT_EQ(calls[7].op, HostOp::GetPr);
    EXPECT_EQ(calls[7].array, table.array);
    EXPECT_EQ(calls[8].op, HostOp::GetPr);
    EXPECT_EQ(calls[8].array, patches.array);
    const HostCall& row = calls[9];
    EXPECT_EQ(row.op, HostOp::Create);
    EXPECT_EQ(row.rows, 1);
    EXPECT_EQ(row.columns, c.K);
    EXPECT_EQ(row.flag, 0);
    EXPECT_NE(row.array, result.outputs[0]);
    EXPECT_NE(row.array, result.outputs[1]);
    EXPECT_EQ(calls[10].op, HostOp::GetPr);
    EXPECT_EQ(calls[10].array, row.array);
  }
}

// Asked for, the K x MN distances are created third, right after the two
// outputs and before any data is taken, and read third; the distance row
// follows as before. Empty images included.
TEST_F(PeerseekTest, ThirdOutputIsCreatedWithTheOthers) {
  for (const ContractCase& c : {ContractCase{4, 4, {1, 1, 4}, 1, 9, 9}, ContractCase{0, 5, {1, 1, 1}, 1, 3, 9},
                                ContractCase{2, 3, {-1, -1, 0}, -1, 1, 1}}) {
    SCOPED_TRACE(std::to_string(c.M) + " x " + std::to_string(c.N) + ", K " + std::to_string(c.K));
    embedded::resetHost();
    const CallResult result = runPeerseek(c.M, c.N, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
                                          c.filter, c.ws, 3);
    ASSERT_FALSE(result.failed) << result.message;
    const std::vector<HostCall> calls = embedded::coreHostCalls();
    ASSERT_EQ(calls.size(), 13u);
    const HostOp ops[] = {HostOp::Create, HostOp::Create, HostOp::Create, HostOp::GetPr,
                          HostOp::GetPr,  HostOp::GetPr,  HostOp::Create, HostOp::GetPr};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(calls[5 + i].op, ops[i]) << "call " << 5 + i;
    ASSERT_EQ(result.outputs.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(result.outputs[i], calls[5 + i].array);
      EXPECT_EQ(calls[8 + i].array, calls[5 + i].array);
    }
    EXPECT_EQ(calls[7].rows, c.K);
    EXPECT_EQ(calls[7].columns, static_cast<int>(c.M * c.N));
    EXPECT_EQ(calls[7].flag, 0);
    EXPECT_EQ(calls[11].rows, 1);
    EXPECT_EQ(calls[11].columns, c.K);
  }
}

// ---------------------------------------------------------------- documented tables

TEST_F(PeerseekTest, WorkedExampleGivesPatchesAndTable) {
  std::vector<double> image(16);
  for (int i = 0; i < 16; ++i) image[i] = 2.0 * i;
  auto result = callEntry(peerseekEntry, 2, {makeDouble(4, 4, image), makeRow({1, 1, 4}), makeRow({1})});
  ASSERT_FALSE(result.failed) << result.message;
  const auto table = embedded::arrayValues(result.outputs[0]);
  const auto patches = embedded::arrayValues(result.outputs[1]);
  ASSERT_EQ(table.size(), 9u * 16u);
  ASSERT_EQ(patches.size(), 9u * 16u);
  EXPECT_EQ(columnOf(patches, 9, 5), (std::vector<double>{0, 8, 16, 2, 10, 18, 4, 12, 20}));
  EXPECT_EQ(columnOf(patches, 9, 15), (std::vector<double>{20, 28, 0, 22, 30, 0, 0, 0, 0}));
  EXPECT_EQ(columnOf(table, 9, 5), (std::vector<double>{5, 6, 9, 10, 0, 0, 0, 0, 0}));
  // The bottom-right pixel meets itself four times through the clamp, each
  // time at distance 0, and its zeros take the first four slots one by one.
  EXPECT_EQ(columnOf(table, 9, 15), (std::vector<double>{15, 15, 15, 15, 0, 0, 0, 0, 0}));
  auto withDistances = callEntry(peerseekEntry, 3, {makeDouble(4, 4, image), makeRow({1, 1, 4}), makeRow({1})});
  ASSERT_FALSE(withDistances.failed) << withDistances.message;
  EXPECT_EQ(embedded::arrayValues(withDistances.outputs[0]), table);
  const auto distances = embedded::arrayValues(withDistances.outputs[2]);
  EXPECT_EQ(columnOf(distances, 9, 5), (std::vector<double>{0, 36, 576, 900, 1e10, 1e10, 1e10, 1e10, 1e10}));
  EXPECT_EQ(columnOf(distances, 9, 15), (std::vector<double>{0, 0, 0, 0, 1e10, 1e10, 1e10, 1e10, 1e10}));
  embedded::resetHost();
  result = callEntry(peerseekEntry, 2, {makeDouble(4, 4, image), makeRow({1, 1, 4}), makeRow({1})});

  // The distance row is left to the host holding the last pixel's entries.
  const std::vector<HostCall> calls = embedded::coreHostCalls();
  ASSERT_EQ(calls.size(), 11u);
  EXPECT_EQ(embedded::arrayValues(calls[9].array),
            (std::vector<double>{0, 0, 0, 0, 1e10, 1e10, 1e10, 1e10, 1e10}));
}

struct ExpectedColumn {
  int pix;
  std::vector<double> slots;
  std::vector<double> distances{};  // checked when given
};

struct TableCase {
  const char* name;
  std::size_t M, N;
  double (*value)(int);
  std::vector<double> filter;
  double ws;
  std::vector<ExpectedColumn> columns;
};

TEST_F(PeerseekTest, DocumentedTablesForTiesClampAndThresholds) {
  const TableCase cases[] = {
      // Equal vectors: nothing displaces a 0, so the first three candidates in
      // scan order stay, not the pixel itself.
      {"constant image", 5, 5, [](int) { return 7.0; }, {0, 0, 1}, 1,
       {{12, {6, 11, 16}}, {0, {0, 0, 5}}, {24, {18, 23, 23}}}},
      // Both radii negative: no element is written, every vector is the zero
      // vector of length 1, and the ties are those of the constant image.
      {"negative patch radii", 5, 5, [](int i) { return 3.0 * i; }, {-1, -1, 1}, 1,
       {{12, {6, 11, 16}}, {0, {0, 0, 5}}, {24, {18, 23, 23}}}},
      // One row: every row offset clamps to row 0 and the pixel meets itself
      // once per row offset.
      {"one row", 1, 5, [](int i) { return 10.0 * i; }, {0, 0, 1}, 2,
       {{0, {0, 0, 0}}, {1, {1, 1, 1}}, {2, {2, 2, 2}}, {3, {3, 3, 3}}, {4, {4, 4, 4}}}},
      // Distances of 1e12 and more are never filed, even into a free slot.
      {"huge values", 3, 4, [](int i) { return i * 1e6; }, {0, 0, 2}, 1,
       {{4, {4, 0, 0, 0, 0}, {0, 1e10, 1e10, 1e10, 1e10}}, {9, {9, 9, 9, 9, 0}, {0, 0, 0, 0, 1e10}}}},
      // (1e-30)^2 vanishes in the single-precision sum: earlier candidates
      // tie with the pixel at 0 and take the slots first.
      {"tiny values", 3, 4, [](int i) { return i * 1e-30; }, {0, 0, 1}, 1, {{4, {0, 3, 6}, {0, 0, 0}}}},
      // Rows of three: pixel (1, 2) meets pixel (0, 1) at squares 1, a^2, a^2,
      // which stay 1 when rounded element by element (1 + 2^-23 if rounded
      // once), then pixel (0, 2) at 1, which therefore takes the next slot.
      {"running sum rounded per element", 3, 5,
       [](int i) {
         const double a = std::ldexp(0.9, -12);
         const double top[] = {1, 2 * a, 2 * a, a + 1 - std::ldexp(1.0, -23), 1e6};
         const double middle[] = {1e6, 0, a, a, 1e6};
         return i % 3 == 0 ? top[i / 3] : (i % 3 == 1 ? middle[i / 3] : 1e6);
       },
       {0, 1, 1}, 1, {{7, {7, 6, 0}}}},
      // ws = 0: the pixel alone; ws < 0: nothing is scanned.
      {"radius 0", 3, 3, [](int i) { return 1.0 * i; }, {1, 1, 1}, 0,
       {{0, {0, 0, 0}}, {4, {4, 0, 0}}, {8, {8, 0, 0}}}},
      {"radius 0.9 truncates to 0", 3, 3, [](int i) { return 1.0 * i; }, {1, 1, 1}, 0.9, {{5, {5, 0, 0}}}},
      {"negative radius", 3, 3, [](int i) { return 1.0 * i; }, {1, 1, 1}, -1,
       {{0, {0, 0, 0}, {1e10, 1e10, 1e10}}, {4, {0, 0, 0}, {1e10, 1e10, 1e10}}, {8, {0, 0, 0}, {1e10, 1e10, 1e10}}}},
      {"1 x 1 image", 1, 1, [](int) { return 4.0; }, {1, 1, 2}, 3, {{0, {0, 0, 0, 0, 0}}}},
  };
  for (const TableCase& c : cases) {
    for (int outputs : {2, 3}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(outputs) + " outputs");
      embedded::resetHost();
      const CallResult result = runPeerseek(c.M, c.N, imageOf(c.M * c.N, c.value), c.filter, c.ws, outputs);
      ASSERT_FALSE(result.failed) << result.message;
      const auto table = embedded::arrayValues(result.outputs[0]);
      const std::size_t K = embedded::arrayRows(result.outputs[0]);
      for (const ExpectedColumn& e : c.columns) {
        ASSERT_EQ(K, e.slots.size());
        EXPECT_EQ(columnOf(table, K, e.pix), e.slots) << "pixel " << e.pix;
        if (outputs == 3 && !e.distances.empty()) {
          EXPECT_EQ(columnOf(embedded::arrayValues(result.outputs[2]), K, e.pix), e.distances) << "pixel " << e.pix;
        }
      }
      if (c.ws < 0) {
        for (double slot : table) EXPECT_EQ(slot, 0.0);
      }
    }
  }
}

// Filter sizes below 1 in magnitude truncate to 0: P = K = 1, the patch matrix
// is the image as one row, and distinct whole numbers give the identity table.
TEST_F(PeerseekTest, ZeroFilterSizeGivesTheImageAndTheIdentityTable) {
  const std::vector<double> image = {-3, 4, 9, 0, 11, -8, 2, 5, 17, 1, 6, -1};
  std::vector<double> identity(12);
  for (int i = 0; i < 12; ++i) identity[i] = i;
  for (const std::vector<double>& filter : {std::vector<double>{0, 0, 0}, std::vector<double>{0.9, 0.9, 0.9},
                                            std::vector<double>{-0.5, -0.5, -0.5}}) {
    for (double ws : {0.0, 1.0, 3.0, 20.0}) {
      SCOPED_TRACE("filter " + std::to_string(filter[0]) + ", ws " + std::to_string(ws));
      embedded::resetHost();
      const CallResult result = runPeerseek(3, 4, image, filter, ws);
      ASSERT_FALSE(result.failed) << result.message;
      EXPECT_EQ(embedded::arrayRows(result.outputs[0]), 1u);
      EXPECT_EQ(embedded::arrayRows(result.outputs[1]), 1u);
      EXPECT_SAME_BITS(image, embedded::arrayValues(result.outputs[1]));
      EXPECT_EQ(embedded::arrayValues(result.outputs[0]), identity);
    }
  }
}

// 1.9, 0.7, 2.99 and 1.5 act as 1, 0, 2 and 1: P = 3 (a vertical strip), K = 5.
TEST_F(PeerseekTest, FractionalSizesTruncateTowardZero) {
  std::vector<double> image(20);
  for (int i = 0; i < 20; ++i) image[i] = (i * 7) % 11;
  const CallResult fractional = runPeerseek(4, 5, image, {1.9, 0.7, 2.99}, 1.5);
  ASSERT_FALSE(fractional.failed) << fractional.message;
  ASSERT_EQ(embedded::arrayRows(fractional.outputs[0]), 5u);
  ASSERT_EQ(embedded::arrayRows(fractional.outputs[1]), 3u);
  const auto patches = embedded::arrayValues(fractional.outputs[1]);
  // Pixel (1, 2) holds image rows 0, 1, 2 of column 2; pixel (3, 0) ends in padding.
  EXPECT_EQ(columnOf(patches, 3, 9), (std::vector<double>{image[8], image[9], image[10]}));
  EXPECT_EQ(columnOf(patches, 3, 3), (std::vector<double>{image[2], image[3], 0.0}));

  const CallResult whole = runPeerseek(4, 5, image, {1, 0, 2}, 1);
  ASSERT_FALSE(whole.failed) << whole.message;
  EXPECT_SAME_BITS(embedded::arrayValues(whole.outputs[0]), embedded::arrayValues(fractional.outputs[0]));
  EXPECT_SAME_BITS(embedded::arrayValues(whole.outputs[1]), patches);
}

TEST_F(PeerseekTest, NegativePatchRadiiLeaveTheZeroFilledPatchMatrix) {
  const std::vector<double> image = {1, -2, 3, 4, 5, 6};
  for (const std::vector<double>& filter : {std::vector<double>{-1, -1, 0}, std::vector<double>{-2, -3, 1}}) {
    embedded::resetHost();
    const CallResult result = runPeerseek(2, 3, image, filter, 1);
    ASSERT_FALSE(result.failed) << result.message;
    const auto patches = embedded::arrayValues(result.outputs[1]);
    EXPECT_EQ(patches.size(), static_cast<std::size_t>((2 * filter[1] + 1) * (2 * filter[0] + 1)) * 6u);
    for (double v : patches) EXPECT_EQ(bitsOf(v), bitsOf(0.0));
  }
}

// A non-finite pixel poisons every vector covering it: those pixels get an
// all-zero column and are never filed by anyone else.
TEST_F(PeerseekTest, NonFinitePixelIsNeverFiledAndFilesNothing) {
  const int M = 5, N = 6, poisoned = 1 + 2 * M;  // pixel (1, 2)
  for (double bad : {kNaN, kInf, -kInf}) {
    SCOPED_TRACE(bad);
    embedded::resetHost();
    std::vector<double> image(M * N);
    for (int i = 0; i < M * N; ++i) image[i] = (i * 5) % 7;
    image[poisoned] = bad;
    const CallResult result = runPeerseek(M, N, image, {1, 1, 2}, 2);
    ASSERT_FALSE(result.failed) << result.message;
    const auto table = embedded::arrayValues(result.outputs[0]);
    auto covers = [&](int pix) { return std::abs(pix % M - 1) <= 1 && std::abs(pix / M - 2) <= 1; };
    int filedElsewhere = 0;
    for (int pix = 0; pix < M * N; ++pix) {
      const auto column = columnOf(table, 5, pix);
      if (covers(pix)) {
        EXPECT_EQ(column, std::vector<double>(5, 0.0)) << "pixel " << pix;
      } else {
        for (double slot : column) EXPECT_FALSE(covers(static_cast<int>(slot))) << "pixel " << pix;
        filedElsewhere += column[1] != 0.0;
      }
    }
    EXPECT_GT(filedElsewhere, 0);  // the check above saw real tables
  }
}

// A NaN or out-of-range radius truncates to INT32_MIN; its offset range must
// be empty (negating it in 32 bits would overflow into one pass that writes
// far outside the patch matrix).
TEST_F(PeerseekTest, RadiusOfInt32MinGivesAnEmptyRange) {
  const std::vector<double> image = {1, 2, 3, 4};
  for (const auto& radii : {std::pair<int32_t, int32_t>{INT32_MIN, 0}, std::pair<int32_t, int32_t>{0, INT32_MIN},
                            std::pair<int32_t, int32_t>{INT32_MIN, INT32_MIN}}) {
    std::vector<double> patches(4, 7.0), literal(4, 7.0);
    extractPatches(image.data(), 2, 2, radii.first, radii.second, 1, patches.data());
    oracle::extractPatches(image.data(), 2, 2, radii.first, radii.second, 1, literal.data());
    EXPECT_EQ(patches, std::vector<double>(4, 7.0));
    EXPECT_EQ(literal, std::vector<double>(4, 7.0));
  }
  std::vector<double> table(8, 0.0), row(2, 0.0);
  scanNeighbours(image.data(), 1, 2, 2, INT32_MIN, 2, table.data(), row.data());
  EXPECT_EQ(table, std::vector<double>(8, 0.0));
  EXPECT_EQ(row, (std::vector<double>{1e10, 1e10}));
  oracle::searchNeighbours(image.data(), 1, 2, 2, INT32_MIN, 2, table.data(), row.data());
  EXPECT_EQ(table, std::vector<double>(8, 0.0));
}

// ---------------------------------------------------------------- oracle agreement

double drawValue(std::mt19937& rng, int palette) {
  std::uniform_int_distribution<int> pick(0, 99);
  const int roll = pick(rng);
  switch (palette) {
    case 0:  // small integers: ties everywhere
      return roll % 4;
    case 1:  // small integers with rare non-finite values and signed zeros
      if (roll < 3) return kNaN;
      if (roll < 5) return roll == 3 ? kInf : -kInf;
      if (roll < 8) return -0.0;
      return roll % 3;
    case 2:  // tiny values whose squares vanish in single precision
      return (roll % 5) * 1e-30;
    case 3:  // huge values: squares overflowing double or single, distances beyond 1e10
      if (roll < 20) return (roll % 2 ? 1e150 : -1e150);
      if (roll < 30) return (roll % 2 ? 1e25 : -1e25);
      if (roll < 70) return (roll % 4) * 1e5;
      return roll % 3;
    default:  // arbitrary doubles, so sums round in single precision
      return std::uniform_real_distribution<double>(-3.0, 3.0)(rng);
  }
}

// A filter-size element whose truncation is r, with a random fraction.
double fractionalRadius(std::mt19937& rng, int r) {
  const double fraction = std::uniform_real_distribution<double>(0.0, 0.99)(rng);
  return r > 0 ? r + fraction : (r < 0 ? r - fraction : (rng() % 2 ? fraction : -fraction));
}

TEST_F(PeerseekTest, AgreesBitForBitWithTheLiteralStages) {
  std::mt19937 rng(20261218);
  std::uniform_int_distribution<int> size(0, 8), radius(-1, 2), slots(0, 3), window(-1, 3), palette(0, 4);
  for (int trial = 0; trial < 2000; ++trial) {
    int M = size(rng), N = size(rng);
    if (trial % 5 == 1) M = 1;
    if (trial % 5 == 2) N = 1;
    int pr = radius(rng), pc = radius(rng);
    if ((pr < 0) != (pc < 0)) pc = pr < 0 ? -1 : 0;  // exactly one negative radius is not allowed
    const int pk = slots(rng);
    const int ws = trial % 17 == 0 ? 9 : window(rng);
    const int kind = palette(rng);
    std::vector<double> image(M * N);
    for (double& v : image) v = drawValue(rng, kind);
    SCOPED_TRACE("trial " + std::to_string(trial) + ": " + std::to_string(M) + " x " + std::to_string(N) +
                 ", pr " + std::to_string(pr) + ", pc " + std::to_string(pc) + ", pk " + std::to_string(pk) +
                 ", ws " + std::to_string(ws) + ", palette " + std::to_string(kind));

    embedded::resetHost();
    const int outputs = 2 + trial % 2;
    const CallResult result = runPeerseek(
        M, N, image, {fractionalRadius(rng, pr), fractionalRadius(rng, pc), fractionalRadius(rng, pk)},
        fractionalRadius(rng, ws), outputs);
    ASSERT_FALSE(result.failed) << result.message;

    const int K = 2 * pk + 1, P = (2 * pc + 1) * (2 * pr + 1);
    std::vector<double> patches(static_cast<std::size_t>(P) * M * N), table(static_cast<std::size_t>(K) * M * N),
        row(K), distances(table.size());
    oracle::extractPatches(image.data(), M, N, pr, pc, P, patches.data());
    oracle::searchNeighbours(patches.data(), P, M, N, ws, K, table.data(), row.data(), distances.data());
    EXPECT_SAME_BITS(patches, embedded::arrayValues(result.outputs[1]));
    EXPECT_SAME_BITS(table, embedded::arrayValues(result.outputs[0]));
    if (outputs == 3) {
      EXPECT_SAME_BITS(distances, embedded::arrayValues(result.outputs[2]));
    }
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace nlstack::testing
