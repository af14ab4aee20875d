// One double, for the portable unit (and the tests' wide lanes), included in
// their anonymous namespace after `template <int W> struct Lane;`. On x86-64
// the scalar SSE2 instructions, written out so that the first operand's NaN
// payload is the one kept, as in the vector kernels.
template <>
struct Lane<1> {
  using V = double;
  static V load(const double* p) { return *p; }
  static void store(double* p, V v) { *p = v; }
  static V splat(double x) { return x; }
#if defined(__x86_64__)
  static V mul(V a, V b) {
    __asm__("mulsd %1, %0" : "+x"(a) : "xm"(b));
    return a;
  }
  static V add(V a, V b) {
    __asm__("addsd %1, %0" : "+x"(a) : "xm"(b));
    return a;
  }
#else
  static V mul(V a, V b) { return a * b; }
  static V add(V a, V b) { return a + b; }
#endif
  static V gather(const double* base, const int32_t* a, const int32_t* b) { return base[a[0] + b[0]]; }
};
