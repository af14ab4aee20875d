// Filter-gradient kernel logic shared by every instruction set; compiled once
// per set. The including unit opens an anonymous namespace inside its own ISA
// namespace and defines, before including this file:
//   template <int W> struct Lane;  // W doubles: V, load, store, splat, mul, add
//   constexpr int kMaxWidth;       // the widest Lane
//
// Order, which is what makes every level and thread count agree bit for bit:
// each (weight, kernel) sum is one lane of one accumulator vector, and takes
// its terms one pixel at a time in ascending pixel order (tiles ascending,
// pixels ascending inside a tile), onto the 0.0 the sums start from. The term
// is Lane::mul(sample, y), the sum Lane::add(term, sum): single IEEE double
// operations written in assembly, so the sample's NaN payload survives a
// product and the term's a sum, as in the literal loops. Lanes hold different
// weights (rows of one window column), never different pixels.
//
// No headers are included here and nothing here has external linkage, so no
// inline code compiled for one instruction set can be picked for another.

// Where the windows of pixels [0, count) of one rank start in the padded
// image, from their stack values. The neighbour is decoded exactly as
// decodeNeighbourIndex does, four pixels at a time in doubles: truncation
// (NaN and values beyond 32 bits give INT32_MIN), then floor(q / M) from the
// correctly rounded quotient (for |q| <= 2^31 a quotient that is no integer
// lies at least 1/M from one and rounds by less, so its floor is exact), and
// the row q - floor(q / M) * M. The column is then brought to at most hc
// outside the image, which clamps to the same samples. Every other value is
// an integer below 2^33 in magnitude (the window start below 2^31), so each
// step is exact. Two groups of four are decoded side by side, so that their
// chains of dependent steps overlap.
typedef double Doubles4 __attribute__((vector_size(32)));
typedef int32_t Ints4 __attribute__((vector_size(16)));

// Truncation and floor of four doubles below 2^31 in magnitude, in place
// (no vector crosses a call, which would differ between instruction sets):
// one rounding instruction with AVX (in assembly: the compiler's builtin
// gives the function an exception-handling personality under the
// sanitizers, a weak symbol), else a round trip through int32 and, for the
// floor, a step down where truncation went up.
inline void truncate(Doubles4& x) noexcept {
#if defined(__AVX__)
  asm("vroundpd $11, %1, %0" : "=x"(x) : "x"(x));  // toward zero, no exception
#else
  x = __builtin_convertvector(__builtin_convertvector(x, Ints4), Doubles4);
#endif
}
inline void floorInPlace(Doubles4& x) noexcept {
#if defined(__AVX__)
  asm("vroundpd $9, %1, %0" : "=x"(x) : "x"(x));  // down, no exception
#else
  Doubles4 t = x;
  truncate(t);
  x = t > x ? t - 1.0 : t;
#endif
}

struct WindowLocator {
  Doubles4 M, stride, colLo, colHi, offset;
  // Window starts of the four values x into at.
  void operator()(const Doubles4& x, Ints4& at) const noexcept {
    const Doubles4 zero = {0, 0, 0, 0};
    Doubles4 q = x;
    truncate(q);
    q = (x > -2147483649.0 && x < 2147483648.0) ? q : zero - 2147483648.0;
    Doubles4 c = q / M;
    floorInPlace(c);
    const Doubles4 r = q - c * M;
    c = c < colLo ? colLo : (c > colHi ? colHi : c);
    at = __builtin_convertvector((c + offset) * stride + r, Ints4);
  }
};

void locateWindowsImpl(const Geometry& g, int64_t Mp, const double* values, int64_t count, int32_t* top) {
  const Doubles4 zero = {0, 0, 0, 0};
  const WindowLocator locate{zero + static_cast<double>(g.M), zero + static_cast<double>(Mp), zero - g.hc,
                             zero + (static_cast<double>(g.N) - 1 + g.hc), zero + g.hc};
  int64_t p = 0;
  for (; p + 8 <= count; p += 8) {
    Doubles4 x0, x1;
    Ints4 at0, at1;
    __builtin_memcpy(&x0, values + p, sizeof x0);
    __builtin_memcpy(&x1, values + p + 4, sizeof x1);
    locate(x0, at0);
    locate(x1, at1);
    __builtin_memcpy(top + p, &at0, sizeof at0);
    __builtin_memcpy(top + p + 4, &at1, sizeof at1);
  }
  for (; p < count; p += 4) {
    Doubles4 x = zero;
    for (int64_t k = 0; p + k < count && k < 4; ++k) x[k] = values[p + k];
    Ints4 at;
    locate(x, at);
    for (int64_t k = 0; p + k < count && k < 4; ++k) top[p + k] = at[k];
  }
}

// The unit shapes of stack_filter_grad_kernels.h.
constexpr bool plannedUnitShape(int V, int Jb, int Bb) {
  return Jb <= kMaxUnitColumns && (V * Jb * Bb <= 8 ? (V < 3 || Bb <= 2) : (Bb == 1 && V <= 2 && V * Jb <= 10));
}

// Column jj of unit u as rank * Ec + window column.
inline int64_t unitColumn(const Geometry& g, const Unit& u, int64_t jj) { return u.n * g.Ec + u.jStart + jj; }

// One unit over `count` pixels: sums[v][jj][bb] += (window column jj of
// pixel p)[rowStart[v] ..+W] * y[p + bb*MN], pixel after pixel, all V*Jb*Bb
// sums in registers. Column jj of pixel p starts at padded + tops[jj][p] +
// column[jj]; when the unit's columns all belong to one rank (!Spans), every
// tops[jj] is tops[0] and it is read once per pixel.
template <int W, int V, int Jb, int Bb, bool Spans>
void accumulate(const double* padded, const int32_t* const* tops, const int64_t* column, const int32_t* rowStart,
                const double* y, int64_t MN, int64_t count, double* acc) {
  using L = Lane<W>;
  typename L::V sums[V][Jb][Bb];
  for (int v = 0; v < V; ++v)
    for (int jj = 0; jj < Jb; ++jj)
      for (int bb = 0; bb < Bb; ++bb) sums[v][jj][bb] = L::load(acc + ((v * Jb + jj) * Bb + bb) * W);
  int64_t at[V][Jb];
  for (int v = 0; v < V; ++v)
    for (int jj = 0; jj < Jb; ++jj) at[v][jj] = column[jj] + rowStart[v];
  const int32_t* top[Jb];
  for (int jj = 0; jj < Jb; ++jj) top[jj] = tops[Spans ? jj : 0];
  for (int64_t p = 0; p < count; ++p) {
    typename L::V yv[Bb];
    for (int bb = 0; bb < Bb; ++bb) yv[bb] = L::splat(y[p + bb * MN]);
    const double* window = padded + top[0][p];
    for (int jj = 0; jj < Jb; ++jj) {
      const double* from = Spans ? padded + top[jj][p] : window;
      for (int v = 0; v < V; ++v) {
        const typename L::V s = L::load(from + at[v][jj]);
        for (int bb = 0; bb < Bb; ++bb) sums[v][jj][bb] = L::add(L::mul(s, yv[bb]), sums[v][jj][bb]);
      }
    }
  }
  for (int v = 0; v < V; ++v)
    for (int jj = 0; jj < Jb; ++jj)
      for (int bb = 0; bb < Bb; ++bb) L::store(acc + ((v * Jb + jj) * Bb + bb) * W, sums[v][jj][bb]);
}

using AccumulateFn = void (*)(const double*, const int32_t* const*, const int64_t*, const int32_t*, const double*,
                              int64_t, int64_t, double*);

// The shapes the planner asks for (plannedUnitShape), so that sums, samples
// and y fit the registers.
template <int W, int V, int Jb>
AccumulateFn byKernels(int Bb, bool spans) {
  switch (Bb) {
    case 1:
      if constexpr (plannedUnitShape(V, Jb, 1)) return spans ? accumulate<W, V, Jb, 1, true> : accumulate<W, V, Jb, 1, false>;
      break;
    case 2:
      if constexpr (plannedUnitShape(V, Jb, 2)) return spans ? accumulate<W, V, Jb, 2, true> : accumulate<W, V, Jb, 2, false>;
      break;
    case 4:
      if constexpr (plannedUnitShape(V, Jb, 4)) return spans ? accumulate<W, V, Jb, 4, true> : accumulate<W, V, Jb, 4, false>;
      break;
  }
  return nullptr;
}
template <int W, int V>
AccumulateFn byColumns(int Jb, int Bb, bool spans) {
  switch (Jb) {
    case 1: return byKernels<W, V, 1>(Bb, spans);
    case 2: return byKernels<W, V, 2>(Bb, spans);
    case 3: return byKernels<W, V, 3>(Bb, spans);
    case 4: return byKernels<W, V, 4>(Bb, spans);
    case 5: return byKernels<W, V, 5>(Bb, spans);
  }
  return nullptr;
}
template <int W>
AccumulateFn byVectors(int V, int Jb, int Bb, bool spans) {
  switch (V) {
    case 1: return byColumns<W, 1>(Jb, Bb, spans);
    case 2: return byColumns<W, 2>(Jb, Bb, spans);
    case 3: return byColumns<W, 3>(Jb, Bb, spans);
  }
  return nullptr;
}
AccumulateFn accumulatorFor(const Unit& u, bool spans) {
  switch (u.W) {
    case 1: return byVectors<1>(u.V, u.Jb, u.Bb, spans);
    case 2: if constexpr (kMaxWidth >= 2) return byVectors<2>(u.V, u.Jb, u.Bb, spans); break;
    case 4: if constexpr (kMaxWidth >= 4) return byVectors<4>(u.V, u.Jb, u.Bb, spans); break;
    case 8: if constexpr (kMaxWidth >= 8) return byVectors<8>(u.V, u.Jb, u.Bb, spans); break;
  }
  return nullptr;
}

// The owned lanes of a finished unit into the gradient: lane (v, jj, bb, l)
// is window row rowStart[v] + l of column jj (column j of rank n, where n *
// Ec + j = unitColumn(u, jj)), kernel b0 + bb, which is weight ((L-1-n)*Ec +
// (Ec-1-j))*Er + (Er-1-row), the mirrored tap.
inline void storeOwned(const Geometry& g, const Unit& u, const double* acc, double* out) {
  for (int v = 0; v < u.V; ++v)
    for (int jj = 0; jj < u.Jb; ++jj) {
      if (u.jStart + jj < u.jOwnedFrom) continue;
      const int64_t flat = unitColumn(g, u, jj), n = flat / g.Ec, j = flat % g.Ec;
      for (int bb = 0; bb < u.Bb; ++bb)
        for (int l = 0; l < u.W; ++l) {
          const int64_t row = u.rowStart[v] + l;
          if (row < u.rowOwnedFrom[v]) continue;
          const int64_t w = ((g.L - 1 - n) * g.Ec + (g.Ec - 1 - j)) * g.Er + (g.Er - 1 - row);
          out[w + (u.b0 + bb) * g.Kl] = acc[((v * u.Jb + jj) * u.Bb + bb) * u.W + l];
        }
    }
}

void runUnitsImpl(const Job& job, int64_t u0, int64_t u1) {
  const Geometry& g = job.g;
  for (int64_t t0 = job.p0; t0 < job.p1; t0 += kTilePixels) {
    const int64_t count = job.p1 - t0 < kTilePixels ? job.p1 - t0 : kTilePixels;
    for (int64_t k = u0; k < u1; ++k) {
      const Unit& u = job.units[k];
      const int32_t* tops[kMaxUnitColumns];
      int64_t column[kMaxUnitColumns];
      for (int jj = 0; jj < u.Jb; ++jj) {
        const int64_t flat = unitColumn(g, u, jj);
        tops[jj] = job.top + flat / g.Ec * job.topStride + (t0 - job.p0);
        column[jj] = flat % g.Ec * job.Mp;
      }
      const bool spans = u.jStart + u.Jb > g.Ec;
      accumulatorFor(u, spans)(job.padded, tops, column, u.rowStart, job.images + u.b0 * g.MN + t0, g.MN, count,
                               job.acc + u.acc);
    }
  }
  if (job.p1 == g.MN)
    for (int64_t k = u0; k < u1; ++k) storeOwned(g, job.units[k], job.acc + job.units[k].acc, job.out);
}
