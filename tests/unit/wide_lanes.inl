// W > 1 lanes for the tests' kernel instantiations at the AVX-512 shape, each
// lane the scalar lane's operation (stackconv/stack_convolve_lane_scalar.inl,
// included first), so each keeps the first operand's NaN payload as the
// vector instructions do. Included inside an anonymous namespace after
// `template <int W> struct Lane;`.
template <int W>
struct Lane {
  struct V {
    double v[W];
  };
  static V load(const double* p) {
    V r;
    for (int l = 0; l < W; ++l) r.v[l] = p[l];
    return r;
  }
  static void store(double* p, V a) {
    for (int l = 0; l < W; ++l) p[l] = a.v[l];
  }
  static V splat(double x) {
    V r;
    for (int l = 0; l < W; ++l) r.v[l] = x;
    return r;
  }
  static V mul(V a, V b) {
    for (int l = 0; l < W; ++l) a.v[l] = Lane<1>::mul(a.v[l], b.v[l]);
    return a;
  }
  static V add(V a, V b) {
    for (int l = 0; l < W; ++l) a.v[l] = Lane<1>::add(a.v[l], b.v[l]);
    return a;
  }
  static V gather(const double* base, const int32_t* a, const int32_t* b) {
    V r;
    for (int l = 0; l < W; ++l) r.v[l] = base[a[l] + b[l]];
    return r;
  }
  static V pair(double first, double second) {
    static_assert(W == 2, "two lanes");
    return V{{first, second}};
  }
  // upper = (a[0], b[0], c[0], d[0]), lower = (a[1], b[1], c[1], d[1]).
  static void interleavePairs(const double* a, const double* b, const double* c, const double* d, V& upper, V& lower) {
    static_assert(W == 4, "four lanes");
    upper = V{{a[0], b[0], c[0], d[0]}};
    lower = V{{a[1], b[1], c[1], d[1]}};
  }
  // rk = (a[k], b[k], ..., h[k]).
  static void transposeQuads(const double* a, const double* b, const double* c, const double* d, const double* e,
                             const double* f, const double* g, const double* h, V& r0, V& r1, V& r2, V& r3) {
    static_assert(W == 8, "eight lanes");
    V* rows[4] = {&r0, &r1, &r2, &r3};
    for (int k = 0; k < 4; ++k) *rows[k] = V{{a[k], b[k], c[k], d[k], e[k], f[k], g[k], h[k]}};
  }
  static V collect(const double* a, const double* b, const double* c, const double* d) {
    static_assert(W == 4, "four lanes");
    return V{{*a, *b, *c, *d}};
  }
};
