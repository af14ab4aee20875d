// The neighbour search without vector instructions: the same kernel over
// plain arrays of 4 lanes, each step one IEEE operation in C++.
#include <cstdint>

#include "matching/neighbour_kernel_template.h"
#include "matching/neighbour_shift_template.h"

namespace nlstack {
namespace {

struct PortableLayer {
  static constexpr int kWidth = 4;
  static constexpr int kChains = 4;
  // Small: one candidate per chunk, and modest windows then reach the row
  // pieces of the kernel.
  static constexpr int64_t kBlockEntries = 40;
  struct D { double v[kWidth]; };
  struct F { float v[kWidth]; };
  struct I { int32_t v[kWidth]; };
  struct Mask { bool v[kWidth]; };

  static D load(const double* p) {
    D r;
    for (int l = 0; l < kWidth; ++l) r.v[l] = p[l];
    return r;
  }
  static D gather(const double* base, I index) {
    D r;
    for (int l = 0; l < kWidth; ++l) r.v[l] = base[index.v[l]];
    return r;
  }
  // Lane l of a permuted run takes element lanes[l] of the loaded run.
  using Lanes = I;
  static Lanes lanes(I offset) { return offset; }
  static D permute(D v, Lanes l) {
    D r;
    for (int l2 = 0; l2 < kWidth; ++l2) r.v[l2] = v.v[l.v[l2]];
    return r;
  }
  static D sub(D a, D b) {
    for (int l = 0; l < kWidth; ++l) a.v[l] = a.v[l] - b.v[l];
    return a;
  }
  static D mul(D a, D b) {
    for (int l = 0; l < kWidth; ++l) a.v[l] = a.v[l] * b.v[l];
    return a;
  }
  static D add(D a, D b) {
    for (int l = 0; l < kWidth; ++l) a.v[l] = a.v[l] + b.v[l];
    return a;
  }
  static D widen(F a) {
    D r;
    for (int l = 0; l < kWidth; ++l) r.v[l] = static_cast<double>(a.v[l]);
    return r;
  }
  static F narrow(D a) {
    F r;
    for (int l = 0; l < kWidth; ++l) r.v[l] = static_cast<float>(a.v[l]);
    return r;
  }

  static F zeroF() { return splatF(0.0f); }
  static F splatF(float v) {
    F r;
    for (int l = 0; l < kWidth; ++l) r.v[l] = v;
    return r;
  }
  static F loadF(const float* p) {
    F r;
    for (int l = 0; l < kWidth; ++l) r.v[l] = p[l];
    return r;
  }
  static void storeF(float* p, F a) {
    for (int l = 0; l < kWidth; ++l) p[l] = a.v[l];
  }
  static I loadIndex(const int32_t* p) {
    I r;
    for (int l = 0; l < kWidth; ++l) r.v[l] = p[l];
    return r;
  }
  static I splatIndex(int32_t v) {
    I r;
    for (int l = 0; l < kWidth; ++l) r.v[l] = v;
    return r;
  }
  static I addIndex(I a, I b) {
    for (int l = 0; l < kWidth; ++l) a.v[l] += b.v[l];
    return a;
  }
  static I mulIndex(I a, I b) {
    for (int l = 0; l < kWidth; ++l) a.v[l] *= b.v[l];
    return a;
  }
  static I laneNumbers() { return I{{0, 1, 2, 3}}; }
  static void storeIndex(int32_t* p, I a) {
    for (int l = 0; l < kWidth; ++l) p[l] = a.v[l];
  }

  static Mask noMask() { return Mask{{false, false, false, false}}; }
  static bool anyLane(Mask m) {
    bool any = false;
    for (int l = 0; l < kWidth; ++l) any = any || m.v[l];
    return any;
  }
  static Mask greater(F a, F b) {
    Mask m;
    for (int l = 0; l < kWidth; ++l) m.v[l] = a.v[l] > b.v[l];
    return m;
  }
  static Mask andNot(Mask a, Mask b) {
    for (int l = 0; l < kWidth; ++l) b.v[l] = !a.v[l] && b.v[l];
    return b;
  }
  static F select(Mask m, F yes, F no) {
    for (int l = 0; l < kWidth; ++l) no.v[l] = m.v[l] ? yes.v[l] : no.v[l];
    return no;
  }
  static I selectIndex(Mask m, I yes, I no) {
    for (int l = 0; l < kWidth; ++l) no.v[l] = m.v[l] ? yes.v[l] : no.v[l];
    return no;
  }
};

}  // namespace

void searchGroupsPortable(const NeighbourSearchJob& job, int64_t begin, int64_t end) {
  searchGroupsWith<PortableLayer>(job, begin, end);
}

static_assert(PortableLayer::kWidth * PortableLayer::kChains == kPortableShiftTileRows, "shift tile rows");

void searchShiftTilesPortable(const ShiftSearchJob& job, char* scratch, int64_t begin, int64_t end, int64_t step) {
  searchShiftTilesWith<PortableLayer>(job, scratch, begin, end, step);
}

}  // namespace nlstack
