// The search kernels are templates over a vector layer; the AVX-512 shape
// (8 lanes, 16 chains, tiles of 128 rows) runs only on CPUs that have it.
// Here the same templates run over plain arrays of that shape, so that their
// logic at that width is checked against the literal stages on any machine.
#include "matching/neighbour_kernel_template.h"
#include "matching/neighbour_shift_template.h"
#include "matching/neighbour_mirror_template.h"
#include "matching/neighbour_array_layer.h"
#include "matching/clamped_window_template.h"
#include "matching/clamped_window_array_layer.h"
// (the templates first: they expect only the kernel declarations before them)
#include <string>
#include <vector>

#include "matching/search_neighbours.h"
#include "random_images.h"
#include "test_support.h"
#include "tests/oracle/literal_matching.h"

namespace nlstack {
namespace {

using WideLayer = ArrayLayer<8, 16, 528>;

// One slot count fixed at compile time and the run-time count, the two
// shapes the kernels take (all of them would make this file slow to build).
constexpr int32_t kFixedSlots = 5;
void wideGroups(const NeighbourSearchJob& job, char* slotScratch, int64_t begin, int64_t end) {
  if (job.K == kFixedSlots) return searchGroupRange<WideLayer, kFixedSlots>(job, slotScratch, begin, end);
  if (job.K > kMaxKernelSlots) return searchGroupRange<WideLayer, -1>(job, slotScratch, begin, end);
  searchGroupRange<WideLayer, 0>(job, slotScratch, begin, end);
}
void wideShiftTiles(const ShiftSearchJob& job, char* scratch, int64_t begin, int64_t end) {
  if (job.K == kFixedSlots) return searchShiftTileRange<WideLayer, kFixedSlots>(job, scratch, begin, end);
  searchShiftTileRange<WideLayer, 0>(job, scratch, begin, end);
}
void wideMirrorTiles(const MirrorSearchJob& job, char* scratch, int64_t begin, int64_t end) {
  if (job.K == kFixedSlots) return searchMirrorTileRange<WideLayer, kFixedSlots>(job, scratch, begin, end);
  searchMirrorTileRange<WideLayer, 0>(job, scratch, begin, end);
}
void wideStripePass(const MirrorStripeJob& job, StripePass pass, int64_t stripe, int64_t begin, int64_t end) {
  stripePassWith<WideLayer>(job, pass, stripe, begin, end);
}
void wideClampedGroups(const ClampedWindowJob& job, char* scratch, int64_t begin, int64_t end) {
  if (job.K == kFixedSlots) return scanClampedGroupRange<ClampedArrayLayer<8, 16>, kFixedSlots>(job, scratch, begin, end);
  scanClampedGroupRange<ClampedArrayLayer<8, 16>, 0>(job, scratch, begin, end);
}
const SearchKernels kWideKernels{wideGroups,      8, wideShiftTiles, 128, SimdLevel::Avx512, wideMirrorTiles,
                                 wideStripePass,  wideClampedGroups};  // its shape

}  // namespace

namespace testing {
namespace {

struct WideCase {
  int32_t M, N, pr, pc, pk, ws;
  Values values;
};

// Tiles of 128 rows with partial groups and rows clamped at both ends (an
// inner tile's last row by exactly one), several threads' tiles; below a tile, the general kernel's permuted and
// gathered groups, pixel-by-pixel images, row-by-row blocks (ws > 64) and
// run-time slot counts, on the stack and (K = 81) in scratch.
const WideCase kWideCases[] = {
    {130, 16, 2, 2, 2, 4, Values::Special}, {136, 10, 3, 2, 4, 9, Values::Ties},
    {131, 12, 2, 1, 1, 6, Values::Wide},    {21, 9, 1, 1, 4, 3, Values::Special},
    {5, 7, 1, 0, 2, 2, Values::Ties},       {3, 6, 0, 1, 1, 2, Values::Ties},
    {17, 3, 1, 1, 2, 65, Values::Ties},     {19, 8, 1, 1, 12, 2, Values::Smooth},
    {27, 6, 1, 2, 0, 3, Values::Special},   {26, 9, 1, 1, 40, 3, Values::Ties},
    {130, 12, 1, 1, 40, 3, Values::Special},
    // The second tile's last row one past the image at the widest shift.
    {258, 80, 1, 1, 24, 3, Values::Smooth},
};

TEST(WideSearchLayer, MatchesLiteralScanAtEveryThreadCount) {
  uint64_t seed = 900;
  for (const WideCase& t : kWideCases) {
    SCOPED_TRACE(::testing::Message() << t.M << " x " << t.N << ", fs " << t.pr << " " << t.pc << " " << t.pk
                                      << ", ws " << t.ws);
    const int32_t P = (2 * t.pr + 1) * (2 * t.pc + 1), K = 2 * t.pk + 1;
    const std::size_t MN = static_cast<std::size_t>(t.M) * t.N;
    const auto image = randomValues(MN, t.values, seed++);
    std::vector<double> patches(P * MN), table(K * MN), row(K), distances(K * MN);
    oracle::extractPatches(image.data(), t.M, t.N, t.pr, t.pc, P, patches.data());
    oracle::searchNeighbours(patches.data(), P, t.M, t.N, t.ws, K, table.data(), row.data(), distances.data());
    for (int threads : {1, 3}) {
      ScopedEnv count("NLSTACK_THREADS", std::to_string(threads));
      std::vector<double> fromImage(K * MN), fromPatches(K * MN), imageRow(K), patchRow(K);
      std::vector<double> imageDistances(K * MN), patchDistances(K * MN);
      scanNeighboursOfImageWith(kWideKernels, image.data(), t.pr, t.pc, patches.data(), P, t.M, t.N, t.ws, K,
                                fromImage.data(), imageRow.data(), imageDistances.data());
      scanNeighboursWith(kWideKernels, patches.data(), P, t.M, t.N, t.ws, K, fromPatches.data(), patchRow.data(),
                         patchDistances.data());
      EXPECT_SAME_BITS(table, fromImage);
      EXPECT_SAME_BITS(row, imageRow);
      EXPECT_SAME_BITS(distances, imageDistances);
      EXPECT_SAME_BITS(table, fromPatches);
      EXPECT_SAME_BITS(row, patchRow);
      EXPECT_SAME_BITS(distances, patchDistances);
    }
  }
}

}  // namespace
}  // namespace testing
}  // namespace nlstack
