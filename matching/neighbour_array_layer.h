// A vector layer over plain arrays of W lanes, J chains and blocks of B
// entries, each step one IEEE operation in C++: the portable kernels (W = 4),
// and the tests' stand-in for the AVX-512 shape. Included after the kernel
// templates, by one unit at a time, into its own anonymous namespace.
#pragma once

#include <cstdint>
#include <cstring>

namespace nlstack {
namespace {

// Carries out vector steps with plain loops over small arrays, so that no particular instruction
// set is needed. Lane l of an arithmetic result depends only on lane l of its operands; gather and
// permute instead pick their source by index. widen and narrow move values between doubles and
// singles lane for lane, and TwoGroups packs two vectors into one of 2 W lanes and splits it
// again. There is no state: callers hold every value.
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

  // The result is a separate r, so op may read any lane of its inputs without meeting one already
  // overwritten; permute needs this.
  template <class T, class Op>
  static T each(Op op) {
    T r;
    for (int l = 0; l < W; ++l) r.v[l] = op(l);
    return r;
  }
  static D load(const double* p) { return each<D>([&](int l) { return p[l]; }); }
  static D gather(const double* base, I index) { return each<D>([&](int l) { return base[index.v[l]]; }); }
  static Lanes lanes(I offset) { return offset; }
  // Each k.v[l] must lie in 0 .. W-1. With W = 4, {a, b, c, d} permuted by {1, 2, 3, 3} gives {b,
  // c, d, d}.
  static D permute(D v, Lanes k) { return each<D>([&](int l) { return v.v[k.v[l]]; }); }
  static D sub(D a, D b) { return each<D>([&](int l) { return a.v[l] - b.v[l]; }); }
  static D mul(D a, D b) { return each<D>([&](int l) { return a.v[l] * b.v[l]; }); }
  static D add(D a, D b) { return each<D>([&](int l) { return a.v[l] + b.v[l]; }); }
  static D widen(F a) { return each<D>([&](int l) { return static_cast<double>(a.v[l]); }); }
  // Rounds each lane to single: 16777216 + 1 is exact as a double but narrows to 16777216 under
  // round-to-nearest.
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
  // False where either side is NaN, and for equal values.
  static Mask greater(F a, F b) { return each<Mask>([&](int l) { return a.v[l] > b.v[l]; }); }
  // The first operand is the negated one, so swapping the arguments changes the result.
  static Mask andNot(Mask a, Mask b) { return each<Mask>([&](int l) { return !a.v[l] && b.v[l]; }); }
  static F select(Mask m, F yes, F no) { return each<F>([&](int l) { return m.v[l] ? yes.v[l] : no.v[l]; }); }
  static I selectIndex(Mask m, I yes, I no) { return each<I>([&](int l) { return m.v[l] ? yes.v[l] : no.v[l]; }); }

  // Two groups side by side, for filing: the same layer at 2 W lanes.
  struct TwoGroups : ArrayLayer<2 * W, J, B> {
    using Wide = ArrayLayer<2 * W, J, B>;
    template <class T, class Half>
    static T joined(const Half& low, const Half& high) {
      T r;
      std::memcpy(r.v, low.v, sizeof low.v);
      std::memcpy(r.v + W, high.v, sizeof high.v);
      return r;
    }
    // The inverse of joined: part is 0 or 1, and part * W counts elements, so with W = 4 part 1
    // copies lanes 4 to 7.
    template <class Half, class T>
    static Half half(const T& a, int part) {
      Half r;
      std::memcpy(r.v, a.v + part * W, sizeof r.v);
      return r;
    }
    // Plain F here is the enclosing layer's W-lane type, because a dependent base is not searched
    // for unqualified names; the 2 W-lane type has to be spelled through Wide.
    static typename Wide::F join(F low, F high) { return joined<typename Wide::F>(low, high); }
    static typename Wide::I join(I low, I high) { return joined<typename Wide::I>(low, high); }
    static F low(typename Wide::F a) { return half<F>(a, 0); }
    static F high(typename Wide::F a) { return half<F>(a, 1); }
    static I low(typename Wide::I a) { return half<I>(a, 0); }
    static I high(typename Wide::I a) { return half<I>(a, 1); }
  };
};

}  // namespace
}  // namespace nlstack
