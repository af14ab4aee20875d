// Kernel logic shared by every instruction set; compiled once per set. The
// including unit opens an anonymous namespace inside its own ISA namespace and
// defines, before including this file, template <int W> struct Lane with
//   V load(const double*), store(double*, V), splat(double),
//   add, sub, mul (one IEEE double operation per lane, operands in order),
//   maxZero(y) = (0 > y ? 0 : y) (a NaN stays NaN),
//   Mask less(a, b), Mask greater(a, b) (ordered: false for NaN),
//   larger(a, b) = (a > b ? a : b), keep(v, m) = (m ? v : +0),
//   addWhere(a, b, m) = (m ? a + b : a),
//   select(m, a, b) = (m ? a : b),
//   pow2Negative(t) = 2^-k for t = 1.5 * 2^52 + k (integer k in 0 .. 1021),
// and constexpr int kWidth (the widest Lane).
//
// The order of every sum, the same in every lane and at every level, so that
// a pixel's bits depend neither on its lane nor on its tile nor on the thread:
//   D(x)    = ((d_0^2 + d_1^2) + d_2^2) + ...   d_ch = pad_ch(x) - pad_ch(x + s)
//   V(r,c') = ((D(r-p, c') + D(r-p+1, c')) + ...) + D(r+p, c')
//   S(r,c)  = ((V(r, c-p) + V(r, c-p+1)) + ...) + V(r, c+p)
//   w       = expNegative(max(0, S - threshold) * gain) * inside(q)
//   if w > 0: num_ch = num_ch + w * pad_ch(q),  den = den + w,  big = max(big, w)
// with inside(q) = 1 for a candidate q = p + s in the image, 0 outside; over
// the shifts s = (dr, dc) before the centre in window column order (dc
// outer, dr inner), each followed by its mirror -s, from num = den = big =
// +0. The pixel itself weighs own = big, or 1 when no candidate weighs
// anything:
//   out_ch = (num_ch + own * pad_ch(p)) / (den + own).
//
// No headers are included here and nothing here has external linkage, so no
// inline code compiled for one instruction set can be picked for another.

constexpr double kShifter = 6755399441055744.0;  // 1.5 * 2^52: adding it rounds to an integer
constexpr double kInvLn2 = 1.4426950408889634;
constexpr double kLn2Hi = 6.93147180369123816490e-01;  // low 21 bits zero: k * kLn2Hi is exact
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kExpLimit = 708.0;  // e^-708 is still normal
// 1 / n!, n = 0 .. 10: the Taylor polynomial of e^u on |u| <= ln2 / 2.
constexpr double kTaylor[11] = {1.0,
                                1.0,
                                1.0 / 2.0,
                                1.0 / 6.0,
                                1.0 / 24.0,
                                1.0 / 120.0,
                                1.0 / 720.0,
                                1.0 / 5040.0,
                                1.0 / 40320.0,
                                1.0 / 362880.0,
                                1.0 / 3628800.0};

// e^-x = 2^-k e^u with k = round(x / ln2), u = (k ln2hi - x) + k ln2lo, the
// polynomial by Horner from its highest coefficient.
template <int W>
inline typename Lane<W>::V expNegativeLanes(typename Lane<W>::V x) {
  using L = Lane<W>;
  using V = typename L::V;
  const auto valid = L::less(x, L::splat(kExpLimit));
  const V xc = L::keep(x, valid);
  const V t = L::add(L::mul(xc, L::splat(kInvLn2)), L::splat(kShifter));
  const V k = L::sub(t, L::splat(kShifter));
  const V u = L::add(L::sub(L::mul(k, L::splat(kLn2Hi)), xc), L::mul(k, L::splat(kLn2Lo)));
  V p = L::splat(kTaylor[10]);
  for (int n = 9; n >= 0; --n) p = L::add(L::mul(p, u), L::splat(kTaylor[n]));
  return L::keep(L::mul(p, L::pow2Negative(t)), valid);
}

constexpr double kNaN = __builtin_nan("");

inline int32_t smaller(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t roundedUp(int32_t n, int32_t w) { return (n + w - 1) / w * w; }

// Span = 2 pr and Channels = C when fixed at compile time (-1 and 0: read
// from the job), so that the loops over them unroll; the order is the same.
// With Distances, the tile's S of every candidate goes to `distances` (NaN
// for a candidate outside the image), shift by shift in the order of the
// sums, tile pixels in column order, instead of being weighed.
template <int W, int Span, int Channels, bool Distances>
void denoiseTile(const Job& j, double* scratch, int64_t tile, double* distances) {
  using L = Lane<W>;
  using V = typename L::V;
  const int32_t r0 = static_cast<int32_t>(tile % j.tilesDown) * kTileRows;
  const int32_t c0 = static_cast<int32_t>(tile / j.tilesDown) * kTileColumns;
  const int32_t rows = smaller(kTileRows, j.M - r0);
  const int32_t cols = smaller(kTileColumns, j.N - c0);
  const int32_t R = roundedUp(rows, W);
  const int32_t span = Span >= 0 ? Span : 2 * j.pr;
  const int32_t C = Channels > 0 ? Channels : j.C;
  const int32_t pr = span / 2;
  const int64_t Mp = j.Mp, plane = j.plane;
  const int64_t numPlane = int64_t{cols} * R;
  // The sizes of the largest pair below, |dr| = |dc| = ws.
  const int32_t maxRu = roundedUp(R + j.ws, W);
  double* column = scratch;                               // D down one extended column
  double* vsum = column + roundedUp(maxRu + span, W);     // V, (Cu + span) columns of Ru
  double* weight = vsum + int64_t{cols + j.ws + span} * maxRu;  // x, then w: Cu columns of Ru
  double* den = weight + int64_t{cols + j.ws} * maxRu;    // cols x R
  double* largest = den + numPlane;                       // cols x R: the largest weight so far
  double* num = largest + numPlane;                       // C planes of cols x R
  // Row r, column c (image coordinates) of channel 0 in the padded image.
  const double* origin = j.padded + j.margin + j.margin * Mp;
  const double* rowInside = j.rowInside + j.ws + r0;

  for (int32_t c = 0; c < cols; ++c)
    for (int32_t i = 0; i < R; i += W) {
      L::store(den + c * R + i, L::splat(0.0));
      L::store(largest + c * R + i, L::splat(0.0));
      for (int32_t ch = 0; ch < C; ++ch) L::store(num + ch * numPlane + c * R + i, L::splat(0.0));
    }

  // Adds the weights (column c at w + c * Ru) of the candidates p + s, then
  // those of p - s (at m + c * Ru), s = (dr, dc): one load and store of the
  // sums for both.
  // One shift's terms at one vector of pixels: weights w, row flags inside,
  // candidate values q (channel planes `plane` apart), sums np (numPlane apart).
  auto addTerms = [&](const double* w, const double* inside, const double* q, double* np, V& d, V& big) {
    const V wv = L::mul(L::load(w), L::load(inside));
    const auto positive = L::greater(wv, L::splat(0.0));
    d = L::add(d, wv);
    big = L::larger(big, wv);
    for (int32_t ch = 0; ch < C; ++ch)
      L::store(np + ch * numPlane,
               L::addWhere(L::load(np + ch * numPlane), L::mul(wv, L::load(q + ch * plane)), positive));
  };
  auto accumulatePair = [&](const double* w, const double* m, int64_t Ru, int32_t dr, int32_t dc) {
    for (int32_t c = 0; c < cols; ++c) {
      const int32_t qc = c0 + c + dc, mc = c0 + c - dc;
      const bool plus = qc >= 0 && qc < j.N, minus = mc >= 0 && mc < j.N;
      if (!plus && !minus) continue;
      const double* q = origin + (r0 + dr) + int64_t{qc} * Mp;
      const double* mq = origin + (r0 - dr) + int64_t{mc} * Mp;
      for (int32_t i = 0; i < R; i += W) {
        V d = L::load(den + c * R + i), big = L::load(largest + c * R + i);
        double* np = num + c * R + i;
        if (plus) addTerms(w + c * Ru + i, rowInside + dr + i, q + i, np, d, big);
        if (minus) addTerms(m + c * Ru + i, rowInside - dr + i, mq + i, np, d, big);
        L::store(den + c * R + i, d);
        L::store(largest + c * R + i, big);
      }
    }
  };

  // The next shift's distances (Distances only).
  auto copyDistances = [&](const double* S, int64_t Ru, int32_t dr, int32_t dc) {
    const double* inside = rowInside + dr;
    for (int32_t c = 0; c < cols; ++c) {
      const int32_t qc = c0 + c + dc;
      double* d = distances + int64_t{c} * rows;
      for (int32_t i = 0; i < rows; ++i)
        d[i] = qc >= 0 && qc < j.N && inside[i] > 0.0 ? S[c * Ru + i] : kNaN;
    }
    distances += int64_t{cols} * rows;
  };

  const V threshold = L::splat(j.threshold), gain = L::splat(j.gain);
  // The shifts s before the centre in window column order (dc <= 0), each
  // with its mirror -s: the distance of p to p - s is that of p - s to p, so
  // one pass over the tile joined with its copy moved by -s weighs both.
  for (int32_t dc = -j.ws; dc <= 0; ++dc) {
    for (int32_t dr = -j.ws; dr <= j.ws; ++dr) {
      if (dc == 0 && dr >= 0) break;
      const int32_t up = dr > 0 ? dr : 0;  // rows of the joined region above the tile
      const int32_t u0 = r0 - up;
      const int32_t Ru = roundedUp(R + (dr < 0 ? -dr : dr), W);
      const int32_t Cu = cols - dc;
      const int32_t rowsExt = roundedUp(Ru + span, W);
      const int64_t shift = dr + dc * Mp;
      for (int32_t e = 0; e < Cu + span; ++e) {
        const double* a = origin + (u0 - pr) + (c0 - pr + e) * Mp;
        for (int32_t i = 0; i < rowsExt; i += W) {
          const V d0 = L::sub(L::load(a + i), L::load(a + i + shift));
          V d = L::mul(d0, d0);
          for (int32_t ch = 1; ch < C; ++ch) {
            const double* b = a + ch * plane + i;
            const V dch = L::sub(L::load(b), L::load(b + shift));
            d = L::add(d, L::mul(dch, dch));
          }
          L::store(column + i, d);
        }
        double* v = vsum + int64_t{e} * Ru;
        for (int32_t i = 0; i < Ru; i += W) {
          V s = L::load(column + i);
          for (int32_t k = 1; k <= span; ++k) s = L::add(s, L::load(column + i + k));
          L::store(v + i, s);
        }
      }
      for (int32_t c = 0; c < Cu; ++c) {
        const double* v = vsum + int64_t{c} * Ru;
        double* x = weight + int64_t{c} * Ru;
        for (int32_t i = 0; i < Ru; i += W) {
          V s = L::load(v + i);
          for (int32_t k = 1; k <= span; ++k) s = L::add(s, L::load(v + k * Ru + i));
          L::store(x + i, Distances ? s : L::mul(L::maxZero(L::sub(s, threshold)), gain));
        }
      }
      if (Distances) {
        copyDistances(weight + up, Ru, dr, dc);
        copyDistances(weight + (up - dr) + int64_t{-dc} * Ru, Ru, -dr, -dc);
        continue;
      }
      const int64_t weights = int64_t{Cu} * Ru;
      for (int64_t i = 0; i < weights; i += W) L::store(weight + i, expNegativeLanes<W>(L::load(weight + i)));
      // Pixel p = (r0 + i, c0 + c) is at row up + i, column c of the joined
      // region; p - s at row up - dr + i, column c - dc.
      accumulatePair(weight + up, weight + (up - dr) + int64_t{-dc} * Ru, Ru, dr, dc);
    }
  }

  if (Distances) return;
  const int64_t MN = int64_t{j.M} * j.N;
  for (int32_t ch = 0; ch < C; ++ch)
    for (int32_t c = 0; c < cols; ++c) {
      const double* np = num + ch * numPlane + c * R;
      const double* dp = den + c * R;
      const double* lp = largest + c * R;
      const double* self = origin + ch * plane + r0 + int64_t{c0 + c} * Mp;
      for (int32_t i = 0; i < rows; ++i) {
        const double own = lp[i] > 0.0 ? lp[i] : 1.0;
        j.out[ch * MN + r0 + i + int64_t{c0 + c} * j.M] = (np[i] + own * self[i]) / (dp[i] + own);
      }
    }
}

template <int W, int Span, int Channels>
void denoiseTilesImpl(const Job& job, double* scratch, int64_t begin, int64_t end) {
  for (int64_t t = begin; t < end; ++t) denoiseTile<W, Span, Channels, false>(job, scratch, t, nullptr);
}

template <int Span>
void denoiseTilesSpan(const Job& job, double* scratch, int64_t begin, int64_t end) {
  if (job.C == 1) return denoiseTilesImpl<kWidth, Span, 1>(job, scratch, begin, end);
  if (job.C == 3) return denoiseTilesImpl<kWidth, Span, 3>(job, scratch, begin, end);
  denoiseTilesImpl<kWidth, Span, 0>(job, scratch, begin, end);
}

void denoiseTilesWidest(const Job& job, double* scratch, int64_t begin, int64_t end) {
  switch (job.pr) {
    case 1: return denoiseTilesSpan<2>(job, scratch, begin, end);
    case 2: return denoiseTilesSpan<4>(job, scratch, begin, end);
    case 3: return denoiseTilesSpan<6>(job, scratch, begin, end);
    default: return denoiseTilesSpan<-1>(job, scratch, begin, end);
  }
}

// The distances alone: one shape per channel count is enough, they feed a
// scalar selection.
void tileDistancesWidest(const Job& job, double* scratch, int64_t tile, double* distances) {
  if (job.C == 1) return denoiseTile<kWidth, -1, 1, true>(job, scratch, tile, distances);
  denoiseTile<kWidth, -1, 0, true>(job, scratch, tile, distances);
}

void expNegativeWidest(const double* x, double* w, int64_t count) {
  int64_t i = 0;
  using L = Lane<kWidth>;
  for (; i + kWidth <= count; i += kWidth) L::store(w + i, expNegativeLanes<kWidth>(L::load(x + i)));
  for (; i < count; ++i) Lane<1>::store(w + i, expNegativeLanes<1>(Lane<1>::load(x + i)));
}
