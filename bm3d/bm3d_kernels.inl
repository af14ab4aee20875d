// Kernel logic shared by every instruction set; compiled once per set. The
// including unit opens an anonymous namespace inside its own ISA namespace and
// defines, before including this file, template <int W> struct Lane with
//   V load(const double*), store(double*, V), splat(double),
//   add, sub, mul, div (one IEEE double operation per lane, operands in order),
//   magnitude(v) = |v| (the sign bit cleared),
//   Mask greater(a, b), notAbove(a, b) = (a <= b) (ordered: false for NaN),
//   keep(v, m) = (m ? v : +0), int count(m) (the lanes set), unsigned
//   bits(m) (lane u at bit u),
// and constexpr int kWidth (the widest Lane). Each loop below runs kWidth
// lanes at a time and finishes with single lanes; every lane computes the same
// formula, so the bits never depend on the width.
//
// The order of every sum (docs/bm3d.md), with B the block size:
//   distance = ((V_0 + V_1) + ...) + V_{B-1},
//     V_j = ((q_0j + q_1j) + ...) + q_{B-1,j},  q_ij = (g(r+i, c+j) - g(r'+i, c'+j))^2
//   the 2-D transform of a block X (row i, column j): first along the rows,
//     Y(l, i) = ((d(l,0) X(i,0) + d(l,1) X(i,1)) + ...),
//   then down the columns, Z(k, l) = ((d(k,0) Y(l,0) + d(k,1) Y(l,1)) + ...),
//   d(k, i) the orthonormal DCT-II; its inverse first down the columns,
//     Y(l, i) = ((d(0,i) Z(0,l) + d(1,i) Z(1,l)) + ...),
//   then along the rows, X(i, j) = ((d(0,j) Y(0,i) + d(1,j) Y(1,i)) + ...);
//   along the group, Walsh-Hadamard butterflies (a, b) -> (a + b, a - b) at
//   distances 1, 2, 4, ..., n/2 without scaling; the inverse the same
//   butterflies, then each value times 1/n;
//   the Wiener stage's sum of squared gains: per coefficient over the blocks
//   in group order, then those partial sums in coefficient order;
//   aggregation: num = num + (w * window) * estimate, den = den + w * window,
//   blocks in group order.
//
// No headers are included here and nothing here has external linkage, so no
// inline code compiled for one instruction set can be picked for another.

// Runs f.template operator()<Width>(i) over [0, count): kWidth at a time, then one.
template <typename F>
inline void forLanes(int32_t count, const F& f) {
  int32_t i = 0;
  for (; i + kWidth <= count; i += kWidth) f(Lane<kWidth>{}, i);
  for (; i < count; ++i) f(Lane<1>{}, i);
}

// Block = the block size when fixed at compile time (0: read from the job),
// so that the loops over it unroll; the order is the same.
template <int Block>
void rectDistancesImpl(const MatchJob& job, const int32_t* rows, int32_t nr, const int32_t* cols, int32_t nc,
                       int32_t dc, double* scratch, double* D, const double* bounds, uint64_t* hits) {
  using L = Lane<kWidth>;
  using V = typename L::V;
  const int32_t B = Block > 0 ? Block : job.block;
  const int32_t stride = shiftStride(job.ws);
  const int32_t words = shiftWords(job.ws);
  const int32_t first = cols[0], top = rows[0];
  const int32_t span = cols[nc - 1] - first + B;
  const int32_t height = rows[nr - 1] - top + B;
  const int64_t ld = job.ld;
  double* squares = scratch;                            // height lanes: one column's squared differences
  double* v = squares + int64_t{height} * kWidth;       // nr x span lanes: the column sums
  for (int32_t a = 0; a < nr * nc * words; ++a) hits[a] = 0;
  for (int32_t t = 0; t < 2 * job.ws + 1; t += kWidth) {
    // The lanes are the row shifts dr = t - ws ...; a square is the same
    // whichever operand comes first.
    for (int32_t e = 0; e < span; ++e) {
      const double* ref = job.g + top + int64_t{first + e} * ld;
      const double* cand = job.g + (top + t - job.ws) + int64_t{first + e + dc} * ld;
      for (int32_t h = 0; h < height; ++h) {
        const V d = L::sub(L::load(cand + h), L::splat(ref[h]));
        L::store(squares + int64_t{h} * kWidth, L::mul(d, d));
      }
      for (int32_t k = 0; k < nr; ++k) {
        const double* q = squares + int64_t{rows[k] - top} * kWidth;
        V s = L::load(q);
        for (int32_t i = 1; i < B; ++i) s = L::add(s, L::load(q + int64_t{i} * kWidth));
        L::store(v + (int64_t{k} * span + e) * kWidth, s);
      }
    }
    for (int32_t c = 0; c < nc; ++c)
      for (int32_t k = 0; k < nr; ++k) {
        const double* column = v + (int64_t{k} * span + (cols[c] - first)) * kWidth;
        V s = L::load(column);
        for (int32_t j = 1; j < B; ++j) s = L::add(s, L::load(column + int64_t{j} * kWidth));
        const int64_t a = int64_t{c} * nr + k;
        L::store(D + a * stride + t, s);
        const uint64_t found = L::bits(L::notAbove(s, L::splat(bounds[a])));
        hits[a * words + t / 64] |= found << (t % 64);
      }
  }
}

void rectDistancesWidest(const MatchJob& job, const int32_t* rows, int32_t nr, const int32_t* cols, int32_t nc,
                         int32_t dc, double* scratch, double* D, const double* bounds, uint64_t* hits) {
  switch (job.block) {
    case 8: return rectDistancesImpl<8>(job, rows, nr, cols, nc, dc, scratch, D, bounds, hits);
    case 11: return rectDistancesImpl<11>(job, rows, nr, cols, nc, dc, scratch, D, bounds, hits);
    case 12: return rectDistancesImpl<12>(job, rows, nr, cols, nc, dc, scratch, D, bounds, hits);
    default: return rectDistancesImpl<0>(job, rows, nr, cols, nc, dc, scratch, D, bounds, hits);
  }
}

template <int Block>
void rowTransformsImpl(const double* plane, int64_t M, int32_t block, const double* dct, int32_t r0, int32_t rows,
                       int32_t c0, int32_t cols, double* out) {
  const int32_t B = Block > 0 ? Block : block;
  for (int32_t c = 0; c < cols; ++c) {
    const double* x = plane + r0 + int64_t{c0 + c} * M;
    for (int32_t l = 0; l < B; ++l) {
      double* y = out + (int64_t{c} * B + l) * rows;
      forLanes(rows, [&](auto L, int32_t i) {
        using Ln = decltype(L);
        auto s = Ln::mul(Ln::splat(dct[l * B]), Ln::load(x + i));
        for (int32_t j = 1; j < B; ++j) s = Ln::add(s, Ln::mul(Ln::splat(dct[l * B + j]), Ln::load(x + j * M + i)));
        Ln::store(y + i, s);
      });
    }
  }
}

void rowTransformsWidest(const double* plane, int64_t M, int32_t B, const double* dct, int32_t r0, int32_t rows,
                         int32_t c0, int32_t cols, double* out) {
  switch (B) {
    case 8: return rowTransformsImpl<8>(plane, M, B, dct, r0, rows, c0, cols, out);
    case 11: return rowTransformsImpl<11>(plane, M, B, dct, r0, rows, c0, cols, out);
    case 12: return rowTransformsImpl<12>(plane, M, B, dct, r0, rows, c0, cols, out);
    default: return rowTransformsImpl<0>(plane, M, B, dct, r0, rows, c0, cols, out);
  }
}

// out = the 2-D transform of a block from its row transforms: frequency l
// of its row i at y[l * ld + i].
template <int Block>
void columnTransform(const double* y, int64_t ld, int32_t block, const double* dctT, double* out) {
  const int32_t B = Block > 0 ? Block : block;
  for (int32_t l = 0; l < B; ++l)
    forLanes(B, [&](auto L, int32_t k) {
      using Ln = decltype(L);
      auto s = Ln::mul(Ln::load(dctT + k), Ln::splat(y[l * ld]));
      for (int32_t i = 1; i < B; ++i) s = Ln::add(s, Ln::mul(Ln::load(dctT + i * B + k), Ln::splat(y[l * ld + i])));
      Ln::store(out + l * B + k, s);
    });
}

// x (column j at x + j * B) = the inverse 2-D transform of z.
template <int Block>
void inverse2d(const double* z, int32_t block, const double* dct, double* y, double* x) {
  const int32_t B = Block > 0 ? Block : block;
  for (int32_t l = 0; l < B; ++l)
    forLanes(B, [&](auto L, int32_t i) {
      using Ln = decltype(L);
      auto s = Ln::mul(Ln::load(dct + i), Ln::splat(z[l * B]));
      for (int32_t k = 1; k < B; ++k) s = Ln::add(s, Ln::mul(Ln::load(dct + k * B + i), Ln::splat(z[l * B + k])));
      Ln::store(y + l * B + i, s);
    });
  for (int32_t j = 0; j < B; ++j)
    forLanes(B, [&](auto L, int32_t i) {
      using Ln = decltype(L);
      auto s = Ln::mul(Ln::splat(dct[j]), Ln::load(y + i));
      for (int32_t l = 1; l < B; ++l) s = Ln::add(s, Ln::mul(Ln::splat(dct[l * B + j]), Ln::load(y + l * B + i)));
      Ln::store(x + j * B + i, s);
    });
}

// The butterflies along a group of n blocks of P coefficients each.
template <int Block>
void hadamard(double* t, int32_t n, int32_t block) {
  const int32_t P = Block > 0 ? Block * Block : block * block;
  for (int32_t h = 1; h < n; h *= 2)
    for (int32_t a = 0; a < n; a += 2 * h)
      for (int32_t m = a; m < a + h; ++m) {
        double* p = t + int64_t{m} * P;
        double* q = t + int64_t{m + h} * P;
        forLanes(P, [&](auto L, int32_t e) {
          using Ln = decltype(L);
          const auto u = Ln::load(p + e), v = Ln::load(q + e);
          Ln::store(p + e, Ln::add(u, v));
          Ln::store(q + e, Ln::sub(u, v));
        });
      }
}

int32_t log2Of(int32_t n) {
  int32_t e = 0;
  while ((1 << e) < n) ++e;
  return e;
}

template <int Block>
void filterGroupImpl(const FilterJob& job, int32_t ch, const RowTransforms& rt, const int32_t* rows,
                     const int32_t* cols, int32_t n, double* scratch) {
  const int32_t B = Block > 0 ? Block : job.block;
  const int32_t P = B * B;
  const int64_t M = job.M;
  const int64_t H = rt.rows;
  auto at = [&](const double* plane, int32_t m) {
    return plane + (int64_t{cols[m] - rt.c0} * B) * H + (rows[m] - rt.r0);
  };
  double* t = scratch;                     // n x P: the noisy group's coefficients
  double* tb = t + int64_t{n} * P;         // n x P: the basic group's (Wiener)
  double* y = tb + int64_t{n} * P;         // P: a transform's first pass
  double* x = y + P;                       // P: an inverse block
  double* partial = x + P;                 // P: squared gains per coefficient
  const int32_t e = log2Of(n);
  const double invN = 1.0 / n;
  {
    for (int32_t m = 0; m < n; ++m) columnTransform<Block>(at(rt.noisy, m), H, B, job.dctT, t + int64_t{m} * P);
    hadamard<Block>(t, n, B);
    double w;
    const double shrink = job.shrink[ch * 8 + e];
    if (job.basic == nullptr) {
      // Hard threshold: keep |c| > lambda sigma sqrt(n); weight 1 / kept.
      int64_t kept = 0;
      forLanes(static_cast<int32_t>(int64_t{n} * P), [&](auto L, int32_t i) {
        using Ln = decltype(L);
        const auto c = Ln::load(t + i);
        const auto m = Ln::greater(Ln::magnitude(c), Ln::splat(shrink));
        kept += Ln::count(m);
        Ln::store(t + i, Ln::keep(c, m));
      });
      w = kept > 0 ? 1.0 / static_cast<double>(kept) : 1.0;
    } else {
      for (int32_t m = 0; m < n; ++m) columnTransform<Block>(at(rt.basic, m), H, B, job.dctT, tb + int64_t{m} * P);
      hadamard<Block>(tb, n, B);
      // Wiener gain b^2 / (b^2 + n sigma^2) on the noisy coefficients; weight
      // 1 / (sum of squared gains).
      for (int32_t m = 0; m < n; ++m)
        forLanes(P, [&](auto L, int32_t i) {
          using Ln = decltype(L);
          const int64_t at = int64_t{m} * P + i;
          const auto b = Ln::load(tb + at);
          const auto b2 = Ln::mul(b, b);
          const auto gain = Ln::div(b2, Ln::add(b2, Ln::splat(shrink)));
          Ln::store(t + at, Ln::mul(gain, Ln::load(t + at)));
          const auto g2 = Ln::mul(gain, gain);
          Ln::store(partial + i, m == 0 ? g2 : Ln::add(Ln::load(partial + i), g2));
        });
      double total = partial[0];
      for (int32_t i = 1; i < P; ++i) total = total + partial[i];
      w = total > 0.0 ? 1.0 / total : 1.0;
    }
    hadamard<Block>(t, n, B);
    double* num = job.num[ch];
    double* den = job.den[ch];
    for (int32_t m = 0; m < n; ++m) {
      double* block = t + int64_t{m} * P;
      forLanes(P, [&](auto L, int32_t i) {
        using Ln = decltype(L);
        Ln::store(block + i, Ln::mul(Ln::load(block + i), Ln::splat(invN)));
      });
      inverse2d<Block>(block, B, job.dct, y, x);
      for (int32_t j = 0; j < B; ++j) {
        double* np = num + rows[m] + int64_t{cols[m] + j} * M;
        double* dp = den + rows[m] + int64_t{cols[m] + j} * M;
        forLanes(B, [&](auto L, int32_t i) {
          using Ln = decltype(L);
          const auto kw = Ln::mul(Ln::splat(w), Ln::load(job.window + j * B + i));
          Ln::store(np + i, Ln::add(Ln::load(np + i), Ln::mul(kw, Ln::load(x + j * B + i))));
          Ln::store(dp + i, Ln::add(Ln::load(dp + i), kw));
        });
      }
    }
  }
}

void filterGroupWidest(const FilterJob& job, int32_t ch, const RowTransforms& rt, const int32_t* rows,
                       const int32_t* cols, int32_t n, double* scratch) {
  switch (job.block) {
    case 8: return filterGroupImpl<8>(job, ch, rt, rows, cols, n, scratch);
    case 11: return filterGroupImpl<11>(job, ch, rt, rows, cols, n, scratch);
    case 12: return filterGroupImpl<12>(job, ch, rt, rows, cols, n, scratch);
    default: return filterGroupImpl<0>(job, ch, rt, rows, cols, n, scratch);
  }
}
