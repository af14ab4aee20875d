// The array layer (neighbour_array_layer.h) with what the scan of clamped
// windows needs besides: a broadcast double and masks as lane bits. The
// portable scan (W = 4) and the tests' stand-in for the AVX-512 shape.
// Included after the templates, into the unit's own anonymous namespace.
#pragma once

#include "matching/neighbour_array_layer.h"

namespace nlstack {
namespace {

template <int W, int J>
struct ClampedArrayLayer : ArrayLayer<W, J, 1> {
  using Base = ArrayLayer<W, J, 1>;
  using typename Base::D;
  using typename Base::Mask;
  static D splat(double x) {
    return Base::template each<D>([&](int) { return x; });
  }
  static Mask both(Mask a, Mask b) {
    return Base::template each<Mask>([&](int l) { return a.v[l] && b.v[l]; });
  }
  static unsigned bits(Mask m) {
    unsigned b = 0;
    for (int l = 0; l < W; ++l) b |= (m.v[l] ? 1u : 0u) << l;
    return b;
  }
  static Mask fromBits(unsigned b) {
    return Base::template each<Mask>([&](int l) { return (b >> l & 1u) != 0; });
  }
};

}  // namespace
}  // namespace nlstack
