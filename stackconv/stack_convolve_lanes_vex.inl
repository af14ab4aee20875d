// Lanes shared by the AVX2 and AVX-512 units, included inside their anonymous
// namespace. Products and sums are written out as single VEX instructions so
// that, where two NaNs meet, the first operand's payload is the one kept: the
// compiler may not commute them.

template <typename V>
inline V pinnedMul(V a, V b) {
  V r;
  __asm__("vmulpd %2, %1, %0" : "=x"(r) : "x"(a), "xm"(b));
  return r;
}

template <typename V>
inline V pinnedAdd(V a, V b) {
  V r;
  __asm__("vaddpd %2, %1, %0" : "=x"(r) : "x"(a), "xm"(b));
  return r;
}

template <>
struct Lane<2> {
  using V = __m128d;
  static V load(const double* p) { return _mm_loadu_pd(p); }
  static void store(double* p, V v) { _mm_storeu_pd(p, v); }
  static V splat(double x) { return _mm_set1_pd(x); }
  static V pair(double first, double second) { return _mm_set_pd(second, first); }
  static V mul(V a, V b) { return pinnedMul(a, b); }
  static V add(V a, V b) { return pinnedAdd(a, b); }
  static V gather(const double* base, const int32_t* a, const int32_t* b) {
    return _mm_set_pd(base[a[1] + b[1]], base[a[0] + b[0]]);
  }
};

template <>
struct Lane<1> {
  using V = double;
  static V load(const double* p) { return *p; }
  static void store(double* p, V v) { *p = v; }
  static V splat(double x) { return x; }
  static V mul(V a, V b) {
    V r;
    __asm__("vmulsd %2, %1, %0" : "=x"(r) : "x"(a), "xm"(b));
    return r;
  }
  static V add(V a, V b) {
    V r;
    __asm__("vaddsd %2, %1, %0" : "=x"(r) : "x"(a), "xm"(b));
    return r;
  }
  static V gather(const double* base, const int32_t* a, const int32_t* b) { return base[a[0] + b[0]]; }
};
