// Windows past the image: the scan that collapses repeated border candidates
// and rows gives the literal scan's table, distances and distance row bit
// for bit on every vector level, at any radius (small ones included, where
// nothing repeats much), any K and thread count; through both modules as
// their planner takes it, within and past the image; and a radius of 20000
// or INT32_MAX equals one a few times the image size.
#include <cstdint>
#include <string>
#include <vector>

#include "matching/clamped_window_scan.h"
#include "matching/search_neighbours.h"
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

// The other tests check the kernels on their own clamped rows and columns:
// the scan takes only the windows far past the image there, as when they
// were written. Its tests here let it take what the modules give it.
class FarOnlyClampedScan : public ::testing::Environment {
 public:
  void SetUp() override { setClampedScanFarOnly(true); }
};
[[maybe_unused]] const auto* const farOnlyClampedScan = ::testing::AddGlobalTestEnvironment(new FarOnlyClampedScan);

class ScopedPlannedClampedScan {
 public:
  ScopedPlannedClampedScan() : old_(setClampedScanFarOnly(false)) {}
  ~ScopedPlannedClampedScan() { setClampedScanFarOnly(old_); }

 private:
  bool old_;
};

// The kernels of every level this CPU runs, the emulated AVX-512 ones too.
std::vector<std::pair<std::string, const SearchKernels*>> kernelSets() {
  std::vector<std::pair<std::string, const SearchKernels*>> sets;
  for (SimdLevel level : {SimdLevel::Portable, SimdLevel::Avx2, SimdLevel::Avx512})
    if (level <= cpuSimdLevel()) sets.emplace_back(simdLevelName(level), &searchKernelsFor(level));
#if defined(NLSTACK_HAVE_EMULATED_AVX512)
  if (emulated::avx512Runs()) sets.emplace_back("emulated avx512", &emulated::avx512SearchKernels());
#endif
  return sets;
}

struct ScanCase {
  int32_t P, M, N, K;
  Values values;
};

// One row, one column, 1 x 1, odd sizes, P = 0 and negative, K = 1, K above
// the slot count any window fills, and K past the kernels' stack limit.
const ScanCase kScanCases[] = {
    {9, 7, 5, 5, Values::Ties},    {4, 1, 9, 3, Values::Ties},     {3, 8, 1, 7, Values::Special},
    {2, 1, 1, 5, Values::Smooth},  {5, 6, 6, 1, Values::Wide},     {0, 4, 3, 3, Values::Ties},
    {-3, 3, 4, 2, Values::Ties},   {6, 5, 4, 65, Values::Special}, {1, 9, 7, 129, Values::Ties},
    {3, 4, 6, 40, Values::Smooth}, {7, 5, 7, 9, Values::Special},  {2, 11, 3, 4, Values::Wide},
};

TEST(ClampedWindowScan, MatchesLiteralScanAtEveryRadius) {
  uint64_t seed = 1200;
  for (const ScanCase& t : kScanCases) {
    const std::size_t MN = static_cast<std::size_t>(t.M) * t.N;
    auto patches = randomValues((t.P > 0 ? t.P : 0) * MN, t.values, seed++);
    patches.push_back(0.0);  // never empty
    const int32_t widest = 2 * (t.M > t.N ? t.M : t.N) + 3;
    for (int32_t ws : {0, 1, 2, 3, 5, widest}) {
      SCOPED_TRACE(::testing::Message() << "P " << t.P << ", " << t.M << " x " << t.N << ", K " << t.K << ", ws "
                                        << ws);
      std::vector<double> table(t.K * MN), row(t.K), distances(t.K * MN);
      oracle::searchNeighbours(patches.data(), t.P, t.M, t.N, ws, t.K, table.data(), row.data(), distances.data());
      for (const auto& [name, kernels] : kernelSets())
        for (int threads : {1, 3}) {
          SCOPED_TRACE(name + ", " + std::to_string(threads) + " threads");
          std::vector<double> fastTable(t.K * MN), fastRow(t.K, -1.0), fastDistances(t.K * MN, -1.0);
          ASSERT_TRUE(scanClampedWindows(*kernels, patches.data(), t.P, t.M, t.N, ws, t.K, fastTable.data(),
                                         fastRow.data(), fastDistances.data(), threads));
          EXPECT_SAME_BITS(table, fastTable);
          EXPECT_SAME_BITS(row, fastRow);
          EXPECT_SAME_BITS(distances, fastDistances);
        }
    }
  }
}

class ClampedWindowModules : public HostTest {};

struct ModuleCase {
  int M, N;
  double pr, pc, pk;
  Values values;
};

// Images at least one shift tile high (peerseek from the image; 130 rows:
// the AVX-512 tiles too) and below it, K fixed and run-time, over and under
// the kernels' stack limit.
const ModuleCase kModuleCases[] = {
    {13, 11, 1, 1, 2, Values::Ties}, {50, 9, 1, 1, 3, Values::Special}, {7, 16, 2, 1, 32, Values::Smooth},
    {1, 12, 0, 2, 1, Values::Ties},  {9, 1, 1, 0, 64, Values::Wide}, {130, 5, 1, 1, 4, Values::Ties},
};

std::vector<double> orientationOf(std::size_t count) {
  std::vector<double> o(count);
  for (std::size_t i = 0; i < count; ++i) o[i] = i % 7 == 0 ? 1.5707963 : 0.9 + 0.11 * i;
  return o;
}

embedded::CallResult runModule(bool steered, const ModuleCase& t, const std::vector<double>& image, double ws) {
  const mxArray* filter = makeRow({t.pr, t.pc, t.pk});
  if (steered)
    return callEntry(tiltseekEntry, 3,
                     {makeDouble(t.M, t.N, image), filter, makeDouble(t.M, t.N, orientationOf(image.size())),
                      makeRow({ws})});
  return callEntry(peerseekEntry, 3, {makeDouble(t.M, t.N, image), filter, makeRow({ws})});
}

// The modules' planner at windows over half the image and past it: the
// scan or the kernels, whichever it takes, give the literal bits.
TEST_F(ClampedWindowModules, MatchLiteralStagesWithinAndPastTheImage) {
  ScopedPlannedClampedScan planned;
  uint64_t seed = 1300;
  for (const ModuleCase& t : kModuleCases) {
    const int32_t widest = t.M > t.N ? t.M : t.N;
    for (int32_t ws : {widest / 2 + 1, widest + 3})
      for (bool steered : {false, true}) {
        SCOPED_TRACE(::testing::Message() << (steered ? "tiltseek " : "peerseek ") << t.M << " x " << t.N << ", pk "
                                          << t.pk << ", ws " << ws);
        const std::size_t MN = static_cast<std::size_t>(t.M) * t.N;
        const auto image = randomValues(MN, t.values, seed++);
        const int32_t pr = static_cast<int32_t>(t.pr), pc = static_cast<int32_t>(t.pc);
        const int32_t K = 2 * static_cast<int32_t>(t.pk) + 1, P = (2 * pr + 1) * (2 * pc + 1);
        std::vector<double> patches(P * MN), table(K * MN), row(K), distances(K * MN);
        if (steered) {
          const auto orientation = orientationOf(MN);
          oracle::sampleSteeredPatches(image.data(), t.M, t.N, orientation.data(), pr, pc, patches.data());
        } else {
          oracle::extractPatches(image.data(), t.M, t.N, pr, pc, P, patches.data());
        }
        oracle::searchNeighbours(patches.data(), P, t.M, t.N, ws, K, table.data(), row.data(), distances.data());
        for (const TestLevel& level : testLevels())
          for (int threads : {1, 2, 3, 8}) {
            ScopedLevel selected(level);
            ScopedEnv count("NLSTACK_THREADS", std::to_string(threads));
            SCOPED_TRACE(level.name() + ", " + std::to_string(threads) + " threads");
            embedded::resetHost();
            const auto result = runModule(steered, t, image, ws);
            ASSERT_FALSE(result.failed) << result.message;
            EXPECT_SAME_BITS(table, embedded::arrayValues(result.outputs[0]));
            EXPECT_SAME_BITS(patches, embedded::arrayValues(result.outputs[1]));
            EXPECT_SAME_BITS(distances, embedded::arrayValues(result.outputs[2]));
          }
      }
  }
}

// Past a few image sizes (and slot counts) every repeat has stopped filing:
// the outputs no longer depend on the radius, up to the largest one the
// modules take.
TEST_F(ClampedWindowModules, HugeRadiiEqualAFewImageSizes) {
  ScopedEnv count("NLSTACK_THREADS", "3");
  uint64_t seed = 1400;
  for (const ModuleCase& t : {ModuleCase{64, 48, 1, 1, 2, Values::Ties}, ModuleCase{20, 17, 1, 2, 40, Values::Smooth},
                              ModuleCase{30, 3, 0, 1, 64, Values::Special}}) {
    for (bool steered : {false, true}) {
      SCOPED_TRACE(::testing::Message() << (steered ? "tiltseek " : "peerseek ") << t.M << " x " << t.N << ", pk "
                                        << t.pk);
      const auto image = randomValues(static_cast<std::size_t>(t.M) * t.N, t.values, seed++);
      embedded::resetHost();
      // A repeated row can file for about one pass per slot before it stops.
      const auto reference = runModule(steered, t, image, 4 * (t.M > t.N ? t.M : t.N) + 2 * (2 * t.pk + 1));
      ASSERT_FALSE(reference.failed) << reference.message;
      std::vector<std::vector<double>> expected;
      for (int i = 0; i < 3; ++i) expected.push_back(embedded::arrayValues(reference.outputs[i]));
      for (double ws : {20000.0, 2147483647.0}) {
        embedded::resetHost();
        const auto result = runModule(steered, t, image, ws);
        ASSERT_FALSE(result.failed) << result.message;
        for (int i = 0; i < 3; ++i) EXPECT_SAME_BITS(expected[i], embedded::arrayValues(result.outputs[i]));
      }
    }
  }
}

}  // namespace
}  // namespace nlstack::testing
