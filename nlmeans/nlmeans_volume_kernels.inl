// The nonlocal means over boxes in three dimensions, compiled once per
// instruction set after nlmeans_kernels.inl (whose Lane and expNegativeLanes
// it uses) in the same anonymous namespace.
//
// The order of every sum, the same in every lane and at every level, so that
// a voxel's bits depend neither on its lane nor on its tile nor on the thread:
//   D(x)       = ((d_0^2 + d_1^2) + d_2^2) + ...   d_ch = pad_ch(x) - pad_ch(x + s)
//   V(r,c,k)   = ((D(r-p0, c, k) + D(r-p0+1, c, k)) + ...) + D(r+p0, c, k)
//   W(r,c,k)   = ((V(r, c-p1, k) + ...) + V(r, c+p1, k)
//   X(r,c,k)   = ((W(r, c, k-p2) + ...) + W(r, c, k+p2)
//   w          = expNegative(max(0, X - threshold(x)) * gain(x)) * candidate(q)
//   if w > 0: num_ch = num_ch + w * v_ch(q),  den = den + w,  big = max(big, w)
// with v = pad, or pad * pad for Rician noise; candidate(q) = 1 for q = x + s
// inside the volume and the mask, 0 otherwise; over the shifts s = (dr, dc,
// ds) before the centre in window order (ds outer, then dc, dr inner), each
// followed by its mirror -s, from num = den = big = +0. Then
//   own = big > 0 ? big : 1,   m_ch = (num_ch + own * v_ch(x)) / (den + own)
//   out_ch = m_ch, or for Rician noise sqrt(max(0, m_ch - (2 sigma) sigma)),
// and a voxel outside the mask keeps its value. With one sigma the weight of
// a pair is that of its mirror and is computed once; with a sigma map each
// voxel weighs its candidates with its own threshold and gain.

inline int32_t clampedTo(int64_t v, int32_t n) { return static_cast<int32_t>(v < 0 ? 0 : v >= n ? n - 1 : v); }

template <int W, bool PerVoxel, bool Rician, int Channels>
void denoiseVolumeTile(const VolumeJob& j, double* scratch, int64_t tile) {
  using L = Lane<W>;
  using V = typename L::V;
  const VolumeLayout l = volumeLayout(j, W);
  const int32_t C = Channels > 0 ? Channels : j.C;
  const int32_t r0 = static_cast<int32_t>(tile % j.tiles[0]) * j.tile[0];
  const int32_t c0 = static_cast<int32_t>(tile / j.tiles[0] % j.tiles[1]) * j.tile[1];
  const int32_t s0 = static_cast<int32_t>(tile / (j.tiles[0] * j.tiles[1])) * j.tile[2];
  const int32_t rows = smaller(j.tile[0], j.M - r0), cols = smaller(j.tile[1], j.N - c0);
  const int32_t deep = smaller(j.tile[2], j.S - s0);
  const int32_t R = roundedUp(rows, W);
  const int32_t p0 = j.pr[0], p1 = j.pr[1], p2 = j.pr[2];
  const int32_t w0 = j.ws[0], w1 = j.ws[1], w2 = j.ws[2];
  const int64_t Rb = l.Rb, Cb = l.Cb, Rf = l.Rf, Cf = l.Cf;
  const int64_t MN = int64_t{j.M} * j.N, voxelsInVolume = MN * j.S;

  double* block = scratch;
  double* flags = block + l.blockPlane * C;
  double* column = flags + l.Rf * l.Cf * l.Sf;
  double* vsum = column + l.column;
  double* wsum = vsum + l.vsum;
  double* den = wsum + l.wsum;
  double* largest = den + l.voxels;
  double* threshold = largest + l.voxels;  // per voxel with a sigma map, else one value
  double* gain = threshold + l.constants;
  double* twoSigmaSquared = gain + l.constants;
  double* num = twoSigmaSquared + l.constants;
  const int64_t plane = int64_t{R} * cols * deep;  // one tile's accumulators

  auto voxelOf = [&](int32_t r, int32_t c, int32_t s) { return r + int64_t{c} * j.M + int64_t{s} * MN; };
  // A tile wholly outside the mask keeps its values.
  if (j.mask != nullptr) {
    bool any = false;
    for (int32_t k = 0; k < deep && !any; ++k)
      for (int32_t c = 0; c < cols && !any; ++c)
        for (int32_t i = 0; i < rows && !any; ++i) any = j.mask[voxelOf(r0 + i, c0 + c, s0 + k)] != 0;
    if (!any) {
      for (int32_t ch = 0; ch < j.C; ++ch)
        for (int32_t k = 0; k < deep; ++k)
          for (int32_t c = 0; c < cols; ++c)
            for (int32_t i = 0; i < rows; ++i) {
              const int64_t v = ch * voxelsInVolume + voxelOf(r0 + i, c0 + c, s0 + k);
              j.out[v] = j.image[v];
            }
      return;
    }
  }

  // The block: voxel (r, c, s) of the volume, clamped into it, at
  // (r - r0 + m0) + (c - c0 + m1) Rb + (s - s0 + m2) Rb Cb.
  for (int32_t ch = 0; ch < C; ++ch)
    for (int64_t k = 0; k < l.Sb; ++k) {
      const int32_t s = clampedTo(s0 - l.m[2] + k, j.S);
      for (int64_t e = 0; e < Cb; ++e) {
        const int32_t c = clampedTo(c0 - l.m[1] + e, j.N);
        const double* from = j.image + ch * voxelsInVolume + int64_t{c} * j.M + int64_t{s} * MN;
        double* to = block + ch * l.blockPlane + (e + k * Cb) * Rb;
        for (int64_t i = 0; i < Rb; ++i) to[i] = from[clampedTo(r0 - l.m[0] + i, j.M)];
      }
    }
  // The candidates: flag (r - r0 + w0) + (c - c0 + w1) Rf + (s - s0 + w2) Rf Cf.
  for (int64_t k = 0; k < l.Sf; ++k) {
    const int64_t s = s0 - w2 + k;
    for (int64_t e = 0; e < Cf; ++e) {
      const int64_t c = c0 - w1 + e;
      double* to = flags + (e + k * Cf) * Rf;
      const bool inPlane = s >= 0 && s < j.S && c >= 0 && c < j.N;
      for (int64_t i = 0; i < Rf; ++i) {
        const int64_t r = r0 - w0 + i;
        const bool in = inPlane && r >= 0 && r < j.M &&
                        (j.mask == nullptr || j.mask[r + c * j.M + s * MN] != 0);
        to[i] = in ? 1.0 : 0.0;
      }
    }
  }
  // Each voxel's constants, rounded as for one sigma.
  for (int64_t v = 0; v < plane; ++v) {
    den[v] = 0.0;
    largest[v] = 0.0;
  }
  for (int32_t ch = 0; ch < C; ++ch)
    for (int64_t v = 0; v < plane; ++v) num[ch * plane + v] = 0.0;
  auto setConstants = [&](int64_t v, double sigma) {
    const double h = j.h > 0.0 ? j.h : j.hOverSigma * sigma;
    twoSigmaSquared[v] = 2.0 * sigma * sigma;
    threshold[v] = twoSigmaSquared[v] * j.P;
    gain[v] = 1.0 / (j.P * h * h);
  };
  if (PerVoxel) {
    for (int64_t v = 0; v < plane; ++v) setConstants(v, 1.0);  // the vector tails' lanes
    for (int32_t k = 0; k < deep; ++k)
      for (int32_t c = 0; c < cols; ++c)
        for (int32_t i = 0; i < rows; ++i)
          setConstants(i + (c + int64_t{k} * cols) * R, j.sigmaMap[voxelOf(r0 + i, c0 + c, s0 + k)]);
  } else {
    setConstants(0, j.sigma);
  }

  const V uniformThreshold = L::splat(threshold[0]), uniformGain = L::splat(gain[0]);
  auto addTerms = [&](const double* x, const double* inside, const double* q, int64_t a, V& d, V& big) {
    V w;
    if (PerVoxel) {
      w = expNegativeLanes<W>(
          L::mul(L::maxZero(L::sub(L::load(x), L::load(threshold + a))), L::load(gain + a)));
    } else {
      w = L::load(x);
    }
    const V wv = L::mul(w, L::load(inside));
    const auto positive = L::greater(wv, L::splat(0.0));
    d = L::add(d, wv);
    big = L::larger(big, wv);
    for (int32_t ch = 0; ch < C; ++ch) {
      V value = L::load(q + ch * l.blockPlane);
      if (Rician) value = L::mul(value, value);
      L::store(num + ch * plane + a,
               L::addWhere(L::load(num + ch * plane + a), L::mul(wv, value), positive));
    }
  };

  const int32_t span0 = 2 * p0, span1 = 2 * p1, span2 = 2 * p2;
  for (int32_t ds = -w2; ds <= 0; ++ds)
    for (int32_t dc = -w1; dc <= w1; ++dc) {
      if (ds == 0 && dc > 0) break;
      for (int32_t dr = -w0; dr <= w0; ++dr) {
        if (ds == 0 && dc == 0 && dr >= 0) break;
        // The tile joined with its copy moved by -s: rows, columns, slices
        // from (r0 - up0, c0 - up1, s0 - up2).
        const int32_t up0 = dr > 0 ? dr : 0, up1 = dc > 0 ? dc : 0, up2 = ds > 0 ? ds : 0;
        const int32_t Ru = roundedUp(R + (dr < 0 ? -dr : dr), W);
        const int32_t Cu = cols + (dc < 0 ? -dc : dc);
        const int32_t Su = deep + (ds < 0 ? -ds : ds);
        const int32_t rowsExt = roundedUp(Ru + span0, W);
        const int64_t shift = dr + dc * Rb + ds * Rb * Cb;
        const int32_t Ce = Cu + span1;
        // D down each column of the region grown by the patch, summed down its rows.
        for (int32_t k = 0; k < Su + span2; ++k)
          for (int32_t e = 0; e < Ce; ++e) {
            const double* a = block + (w0 - up0) + ((w1 - up1 + e) + (w2 - up2 + int64_t{k}) * Cb) * Rb;
            for (int32_t i = 0; i < rowsExt; i += W) {
              const V d0 = L::sub(L::load(a + i), L::load(a + i + shift));
              V d = L::mul(d0, d0);
              for (int32_t ch = 1; ch < C; ++ch) {
                const double* b = a + ch * l.blockPlane + i;
                const V dch = L::sub(L::load(b), L::load(b + shift));
                d = L::add(d, L::mul(dch, dch));
              }
              L::store(column + i, d);
            }
            double* v = vsum + (e + int64_t{k} * Ce) * Ru;
            for (int32_t i = 0; i < Ru; i += W) {
              V s = L::load(column + i);
              for (int32_t m = 1; m <= span0; ++m) s = L::add(s, L::load(column + i + m));
              L::store(v + i, s);
            }
          }
        // Across the columns, then across the slices (a radius of 0 sums one
        // term: the same array); the last of the three sums stores the weights,
        // the slices' sums in whichever array the columns' left free.
        double* xsum = span1 > 0 ? vsum : wsum;
        const V threshold0 = uniformThreshold, gain0 = uniformGain;
        auto finish = [&](V s) {
          return PerVoxel ? s : expNegativeLanes<W>(L::mul(L::maxZero(L::sub(s, threshold0)), gain0));
        };
        double* x = vsum;
        if (span1 > 0) {
          for (int32_t k = 0; k < Su + span2; ++k)
            for (int32_t c = 0; c < Cu; ++c) {
              const double* v = vsum + (c + int64_t{k} * Ce) * Ru;
              double* out = wsum + (c + int64_t{k} * Cu) * Ru;
              for (int32_t i = 0; i < Ru; i += W) {
                V s = L::load(v + i);
                for (int32_t m = 1; m <= span1; ++m) s = L::add(s, L::load(v + int64_t{m} * Ru + i));
                L::store(out + i, span2 > 0 ? s : finish(s));
              }
            }
          x = wsum;
        }
        if (span2 > 0) {
          const int64_t slice = int64_t{Cu} * Ru;
          // Four vectors at a time: their exponentials are independent chains.
          const int64_t region = Su * slice;
          auto sliceSum = [&](int64_t i) {
            const double* w = x + i;
            V s = L::load(w);
            for (int32_t m = 1; m <= span2; ++m) s = L::add(s, L::load(w + m * slice));
            return s;
          };
          int64_t i = 0;
          for (; i + 4 * W <= region; i += 4 * W) {
            const V a = sliceSum(i), b = sliceSum(i + W), c = sliceSum(i + 2 * W), d = sliceSum(i + 3 * W);
            L::store(xsum + i, finish(a));
            L::store(xsum + i + W, finish(b));
            L::store(xsum + i + 2 * W, finish(c));
            L::store(xsum + i + 3 * W, finish(d));
          }
          for (; i < region; i += W) L::store(xsum + i, finish(sliceSum(i)));
          x = xsum;
        }
        if (span1 == 0 && span2 == 0 && !PerVoxel) {
          const int64_t regionDoubles = int64_t{Cu} * Ru * Su;
          for (int64_t i = 0; i < regionDoubles; i += W) L::store(x + i, finish(L::load(x + i)));
        }
        // Voxel p = (r0 + i, c0 + c, s0 + k) sits at (up0 + i, up1 + c, up2 + k)
        // of the region; p - s at (up0 - dr + i, up1 - dc + c, up2 - ds + k).
        for (int32_t k = 0; k < deep; ++k) {
          const bool plusSlice = s0 + k + ds >= 0 && s0 + k + ds < j.S;
          const bool minusSlice = s0 + k - ds >= 0 && s0 + k - ds < j.S;
          for (int32_t c = 0; c < cols; ++c) {
            const bool plus = plusSlice && c0 + c + dc >= 0 && c0 + c + dc < j.N;
            const bool minus = minusSlice && c0 + c - dc >= 0 && c0 + c - dc < j.N;
            if (!plus && !minus) continue;
            const double* xp = x + up0 + ((up1 + c) + int64_t{up2 + k} * Cu) * Ru;
            const double* xm = x + (up0 - dr) + ((up1 - dc + c) + int64_t{up2 - ds + k} * Cu) * Ru;
            const double* fp = flags + (w0 + dr) + ((w1 + dc + c) + int64_t{w2 + ds + k} * Cf) * Rf;
            const double* fm = flags + (w0 - dr) + ((w1 - dc + c) + int64_t{w2 - ds + k} * Cf) * Rf;
            const double* qp = block + (l.m[0] + dr) + ((l.m[1] + dc + c) + int64_t{l.m[2] + ds + k} * Cb) * Rb;
            const double* qm = block + (l.m[0] - dr) + ((l.m[1] - dc + c) + int64_t{l.m[2] - ds + k} * Cb) * Rb;
            const int64_t a0 = (c + int64_t{k} * cols) * R;
            for (int32_t i = 0; i < R; i += W) {
              V d = L::load(den + a0 + i), big = L::load(largest + a0 + i);
              if (plus) addTerms(xp + i, fp + i, qp + i, a0 + i, d, big);
              if (minus) addTerms(xm + i, fm + i, qm + i, a0 + i, d, big);
              L::store(den + a0 + i, d);
              L::store(largest + a0 + i, big);
            }
          }
        }
      }
    }

  for (int32_t ch = 0; ch < j.C; ++ch)
    for (int32_t k = 0; k < deep; ++k)
      for (int32_t c = 0; c < cols; ++c) {
        const int64_t a0 = (c + int64_t{k} * cols) * R;
        const double* self = block + ch * l.blockPlane + l.m[0] + ((l.m[1] + c) + int64_t{l.m[2] + k} * Cb) * Rb;
        for (int32_t i = 0; i < rows; ++i) {
          const int64_t v = voxelOf(r0 + i, c0 + c, s0 + k);
          if (j.mask != nullptr && j.mask[v] == 0) {
            j.out[ch * voxelsInVolume + v] = j.image[ch * voxelsInVolume + v];
            continue;
          }
          const double own = largest[a0 + i] > 0.0 ? largest[a0 + i] : 1.0;
          const double mine = Rician ? self[i] * self[i] : self[i];
          const double mean = (num[ch * plane + a0 + i] + own * mine) / (den[a0 + i] + own);
          double result = mean;
          if (Rician) {
            const double corrected = mean - twoSigmaSquared[PerVoxel ? a0 + i : 0];
            result = __builtin_sqrt(0.0 > corrected ? 0.0 : corrected);
          }
          j.out[ch * voxelsInVolume + v] = result;
        }
      }
}

template <bool PerVoxel, bool Rician>
void denoiseVolumeTilesOf(const VolumeJob& job, double* scratch, int64_t begin, int64_t end) {
  for (int64_t t = begin; t < end; ++t) {
    if (job.C == 1)
      denoiseVolumeTile<kWidth, PerVoxel, Rician, 1>(job, scratch, t);
    else
      denoiseVolumeTile<kWidth, PerVoxel, Rician, 0>(job, scratch, t);
  }
}

void denoiseVolumeTilesWidest(const VolumeJob& job, double* scratch, int64_t begin, int64_t end) {
  const bool perVoxel = job.sigmaMap != nullptr;
  if (perVoxel && job.rician) return denoiseVolumeTilesOf<true, true>(job, scratch, begin, end);
  if (perVoxel) return denoiseVolumeTilesOf<true, false>(job, scratch, begin, end);
  if (job.rician) return denoiseVolumeTilesOf<false, true>(job, scratch, begin, end);
  denoiseVolumeTilesOf<false, false>(job, scratch, begin, end);
}
