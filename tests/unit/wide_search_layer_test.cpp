// The search kernels are templates over a vector layer; the AVX-512 shape
// (8 lanes, 16 chains, tiles of 128 rows) runs only on CPUs that have it.
// Here the same templates run over plain arrays of that shape, so that their
// logic at that width is checked against the literal stages on any machine.
#include "matching/neighbour_kernel_template.h"
#include "matching/neighbour_shift_template.h"
// (the templates first: they expect only the kernel declarations before them)
#include <string>
#include <vector>

#include "matching/search_neighbours.h"
#include "random_images.h"
#include "test_support.h"
#include "tests/oracle/literal_matching.h"

namespace nlstack {
namespace {

template <int W, int J, int64_t B>
struct ArrayLayer {
  static constexpr int kWidth = W;
  static constexpr int kChains = J;
  static constexpr int64_t kBlockEntries = B;
  struct D { double v[W]; };
  struct F { float v[W]; };
  struct I { int32_t v[W]; };
  struct Mask { bool v[W]; };
  using Lanes = I;

  template <class T, class Op>
  static T each(Op op) {
    T r;
    for (int l = 0; l < W; ++l) r.v[l] = op(l);
    return r;
  }
  static D load(const double* p) { return each<D>([&](int l) { return p[l]; }); }
  static D gather(const double* base, I index) { return each<D>([&](int l) { return base[index.v[l]]; }); }
  static Lanes lanes(I offset) { return offset; }
  static D permute(D v, Lanes k) { return each<D>([&](int l) { return v.v[k.v[l]]; }); }
  static D sub(D a, D b) { return each<D>([&](int l) { return a.v[l] - b.v[l]; }); }
  static D mul(D a, D b) { return each<D>([&](int l) { return a.v[l] * b.v[l]; }); }
  static D add(D a, D b) { return each<D>([&](int l) { return a.v[l] + b.v[l]; }); }
  static D widen(F a) { return each<D>([&](int l) { return static_cast<double>(a.v[l]); }); }
  static F narrow(D a) { return each<F>([&](int l) { return static_cast<float>(a.v[l]); }); }
  static F zeroF() { return splatF(0.0f); }
  static F splatF(float x) { return each<F>([&](int) { return x; }); }
  static F loadF(const float* p) { return each<F>([&](int l) { return p[l]; }); }
  static void storeF(float* p, F a) { std::memcpy(p, a.v, sizeof a.v); }
  static I loadIndex(const int32_t* p) { return each<I>([&](int l) { return p[l]; }); }
  static I splatIndex(int32_t x) { return each<I>([&](int) { return x; }); }
  static I addIndex(I a, I b) { return each<I>([&](int l) { return a.v[l] + b.v[l]; }); }
  static I mulIndex(I a, I b) { return each<I>([&](int l) { return a.v[l] * b.v[l]; }); }
  static I laneNumbers() { return each<I>([&](int l) { return l; }); }
  static void storeIndex(int32_t* p, I a) { std::memcpy(p, a.v, sizeof a.v); }
  static Mask noMask() { return each<Mask>([&](int) { return false; }); }
  static bool anyLane(Mask m) {
    for (bool b : m.v)
      if (b) return true;
    return false;
  }
  static Mask greater(F a, F b) { return each<Mask>([&](int l) { return a.v[l] > b.v[l]; }); }
  static Mask andNot(Mask a, Mask b) { return each<Mask>([&](int l) { return !a.v[l] && b.v[l]; }); }
  static F select(Mask m, F yes, F no) { return each<F>([&](int l) { return m.v[l] ? yes.v[l] : no.v[l]; }); }
  static I selectIndex(Mask m, I yes, I no) { return each<I>([&](int l) { return m.v[l] ? yes.v[l] : no.v[l]; }); }
};

using WideLayer = ArrayLayer<8, 16, 528>;

// One slot count fixed at compile time and the run-time count, the two
// shapes the kernels take (all of them would make this file slow to build).
constexpr int32_t kFixedSlots = 5;
void wideGroups(const NeighbourSearchJob& job, int64_t begin, int64_t end) {
  if (job.K == kFixedSlots) return searchGroupRange<WideLayer, kFixedSlots>(job, begin, end);
  searchGroupRange<WideLayer, 0>(job, begin, end);
}
void wideShiftTiles(const ShiftSearchJob& job, char* scratch, int64_t begin, int64_t end, int64_t step) {
  if (job.K == kFixedSlots) return searchShiftTileRange<WideLayer, kFixedSlots>(job, scratch, begin, end, step);
  searchShiftTileRange<WideLayer, 0>(job, scratch, begin, end, step);
}
const SearchKernels kWideKernels{wideGroups, 8, wideShiftTiles, 128};

}  // namespace

namespace testing {
namespace {

struct WideCase {
  int32_t M, N, pr, pc, pk, ws;
  Values values;
};

// Tiles of 128 rows with partial groups and rows clamped at both ends,
// several threads' tiles; below a tile, the general kernel's permuted and
// gathered groups, pixel-by-pixel images, row-by-row blocks (ws > 64) and
// run-time slot counts.
const WideCase kWideCases[] = {
    {130, 16, 2, 2, 2, 4, Values::Special}, {136, 10, 3, 2, 4, 9, Values::Ties},
    {131, 12, 2, 1, 1, 6, Values::Wide},    {21, 9, 1, 1, 4, 3, Values::Special},
    {5, 7, 1, 0, 2, 2, Values::Ties},       {3, 6, 0, 1, 1, 2, Values::Ties},
    {17, 3, 1, 1, 2, 65, Values::Ties},     {19, 8, 1, 1, 12, 2, Values::Smooth},
    {27, 6, 1, 2, 0, 3, Values::Special},
};

TEST(WideSearchLayer, MatchesLiteralScanAtEveryThreadCount) {
  uint64_t seed = 900;
  for (const WideCase& t : kWideCases) {
    SCOPED_TRACE(::testing::Message() << t.M << " x " << t.N << ", fs " << t.pr << " " << t.pc << " " << t.pk
                                      << ", ws " << t.ws);
    const int32_t P = (2 * t.pr + 1) * (2 * t.pc + 1), K = 2 * t.pk + 1;
    const std::size_t MN = static_cast<std::size_t>(t.M) * t.N;
    const auto image = randomValues(MN, t.values, seed++);
    std::vector<double> patches(P * MN), table(K * MN), row(K);
    oracle::extractPatches(image.data(), t.M, t.N, t.pr, t.pc, P, patches.data());
    oracle::searchNeighbours(patches.data(), P, t.M, t.N, t.ws, K, table.data(), row.data());
    for (int threads : {1, 3}) {
      ScopedEnv count("NLSTACK_THREADS", std::to_string(threads));
      std::vector<double> fromImage(K * MN), fromPatches(K * MN), imageRow(K), patchRow(K);
      scanNeighboursOfImageWith(kWideKernels, image.data(), t.pr, t.pc, patches.data(), P, t.M, t.N, t.ws, K,
                                fromImage.data(), imageRow.data());
      scanNeighboursWith(kWideKernels, patches.data(), P, t.M, t.N, t.ws, K, fromPatches.data(), patchRow.data());
      EXPECT_SAME_BITS(table, fromImage);
      EXPECT_SAME_BITS(row, imageRow);
      EXPECT_SAME_BITS(table, fromPatches);
      EXPECT_SAME_BITS(row, patchRow);
    }
  }
}

}  // namespace
}  // namespace testing
}  // namespace nlstack
