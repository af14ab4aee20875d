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

// The shift and sums as plain locals, so that no store through a sum can be
// taken to change them.
struct RiskLocal {
  const double *S, *self, *candidate, *mirror;
  double *den, *big, *num, *slopeValue, *slope, *bigSlope;
  int64_t count;
};

// Channels = C when fixed at compile time (0: read from the shift).
// The same terms go to both sum sets of s and n (Both), or to s alone.
template <int W, int Channels, bool Both>
inline void addRiskTermsLanes(const RiskLocal& s, const RiskLocal& n, int32_t channels, double threshold, double gain,
                              double slopeGain, int64_t i) {
  using L = Lane<W>;
  using V = typename L::V;
  const V zero = L::splat(0.0);
  const V x = L::mul(L::maxZero(L::sub(L::load(s.S + i), L::splat(threshold))), L::splat(gain));
  const V w = expNegativeLanes<W>(x);
  const auto positive = L::greater(w, zero);
  const auto sloped = L::greater(x, zero);
  const V big = L::load(s.big + i);
  const auto newBig = L::greater(w, big);
  L::store(s.den + i, L::add(L::load(s.den + i), w));
  L::store(s.big + i, L::larger(big, w));
  const V bigN = Both ? L::load(n.big + i) : zero;
  const auto newBigN = L::greater(w, bigN);
  if (Both) {
    L::store(n.den + i, L::add(L::load(n.den + i), w));
    L::store(n.big + i, L::larger(bigN, w));
  }
  const V ws = L::mul(w, L::splat(slopeGain));
  const int32_t C = Channels > 0 ? Channels : channels;
  auto add = [&](const RiskLocal& r, int64_t at, V wq, V t, V tq, decltype(newBig) becomesBig) {
    L::store(r.num + at, L::addWhere(L::load(r.num + at), wq, positive));
    L::store(r.slopeValue + at, L::addWhere(L::load(r.slopeValue + at), tq, positive));
    L::store(r.slope + at, L::add(L::load(r.slope + at), t));
    L::store(r.bigSlope + at, L::select(becomesBig, t, L::load(r.bigSlope + at)));
  };
  for (int32_t ch = 0; ch < C; ++ch) {
    const int64_t at = ch * s.count + i;
    const V y = L::load(s.self + at), q = L::load(s.candidate + at);
    V dS = L::sub(y, q);
    if (s.mirror != nullptr) dS = L::add(dS, L::sub(y, L::load(s.mirror + at)));
    const V t = L::keep(L::keep(L::mul(ws, dS), sloped), positive);
    const V wq = L::mul(w, q), tq = L::mul(t, q);
    add(s, at, wq, t, tq, newBig);
    if (Both) add(n, at, wq, t, tq, newBigN);
  }
}

template <int Channels, bool Both>
void addRiskTermsOf(const RiskShift& shift, const RiskSums& sums, const RiskSums* also) {
  auto local = [&](const RiskSums& r) {
    return RiskLocal{shift.S, shift.self, shift.candidate, shift.mirror, r.den, r.big, r.num, r.slopeValue,
                     r.slope, r.bigSlope, shift.count};
  };
  const RiskLocal s = local(sums), n = local(Both ? *also : sums);
  const int32_t C = shift.C;
  const double threshold = shift.threshold, gain = shift.gain, slopeGain = shift.slopeGain;
  int64_t i = 0;
  for (; i + kWidth <= s.count; i += kWidth)
    addRiskTermsLanes<kWidth, Channels, Both>(s, n, C, threshold, gain, slopeGain, i);
  for (; i < s.count; ++i) addRiskTermsLanes<1, Channels, Both>(s, n, C, threshold, gain, slopeGain, i);
}

template <int Channels>
void addRiskTermsChannels(const RiskShift& s, const RiskSums& sums, const RiskSums* also) {
  if (also != nullptr) return addRiskTermsOf<Channels, true>(s, sums, also);
  addRiskTermsOf<Channels, false>(s, sums, nullptr);
}

void addRiskTermsWidest(const RiskShift& s, const RiskSums& sums, const RiskSums* also) {
  if (s.C == 1) return addRiskTermsChannels<1>(s, sums, also);
  if (s.C == 3) return addRiskTermsChannels<3>(s, sums, also);
  addRiskTermsChannels<0>(s, sums, also);
}
