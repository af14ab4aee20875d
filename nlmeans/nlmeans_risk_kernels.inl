// One shift's terms of the risk estimate that chooses nlmeans's settings
// (nlmeans_adapt.cpp), shared by every instruction set; included after
// nlmeans_kernels.inl, whose Lane operations and expNegativeLanes it uses.
//
// Per pixel and channel c, in this order (y its value, q the candidate's,
// m the value at p - s when p lies in the candidate's patch, else no term):
//   x   = max(0, S - threshold) * gain,   w = expNegative(x)
//   dS  = (y - q) + (y - m)
//   t   = (w * slopeGain) * dS   when x > 0 and w > 0, else +0
//   newBig = w > big
//   den = den + w,  big = max(big, w)
//   if w > 0: num = num + w * q,  tq = tq + t * q
//   ts = ts + t,  if newBig: bigSlope = t
// den and num are the weighted sums of the module (the same operations), so
// its output follows from them to the bit; t is minus the weight's
// derivative in y, which the risk's divergence needs.

template <int W>
inline void addRiskTermsLanes(const RiskShift& s, const RiskSums& sums, int64_t i) {
  using L = Lane<W>;
  using V = typename L::V;
  const V zero = L::splat(0.0);
  const V x = L::mul(L::maxZero(L::sub(L::load(s.S + i), L::splat(s.threshold))), L::splat(s.gain));
  const V w = expNegativeLanes<W>(x);
  const auto positive = L::greater(w, zero);
  const auto sloped = L::greater(x, zero);
  const V big = L::load(sums.big + i);
  const auto newBig = L::greater(w, big);
  L::store(sums.den + i, L::add(L::load(sums.den + i), w));
  L::store(sums.big + i, L::larger(big, w));
  const V ws = L::mul(w, L::splat(s.slopeGain));
  for (int32_t ch = 0; ch < s.C; ++ch) {
    const int64_t at = ch * s.count + i;
    const V y = L::load(s.self + at), q = L::load(s.candidate + at);
    V dS = L::sub(y, q);
    if (s.mirror != nullptr) dS = L::add(dS, L::sub(y, L::load(s.mirror + at)));
    const V t = L::keep(L::keep(L::mul(ws, dS), sloped), positive);
    L::store(sums.num + at, L::addWhere(L::load(sums.num + at), L::mul(w, q), positive));
    L::store(sums.slopeValue + at, L::addWhere(L::load(sums.slopeValue + at), L::mul(t, q), positive));
    L::store(sums.slope + at, L::add(L::load(sums.slope + at), t));
    L::store(sums.bigSlope + at, L::select(newBig, t, L::load(sums.bigSlope + at)));
  }
}

void addRiskTermsWidest(const RiskShift& s, const RiskSums& sums) {
  int64_t i = 0;
  for (; i + kWidth <= s.count; i += kWidth) addRiskTermsLanes<kWidth>(s, sums, i);
  for (; i < s.count; ++i) addRiskTermsLanes<1>(s, sums, i);
}
