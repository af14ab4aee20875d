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
  // Elsewhere (ARM prefers a signalling NaN to the first operand) the same
  // rule spelled out: a NaN operand comes back quieted, the first when both are.
  static V quieted(V nan) {
    uint64_t bits;
    __builtin_memcpy(&bits, &nan, sizeof bits);
    bits |= uint64_t{1} << 51;
    __builtin_memcpy(&nan, &bits, sizeof bits);
    return nan;
  }
  static V mul(V a, V b) {
    if (a != a) return quieted(a);
    if (b != b) return quieted(b);
    return a * b;
  }
  static V add(V a, V b) {
    if (a != a) return quieted(a);
    if (b != b) return quieted(b);
    return a + b;
  }
#endif
  static V gather(const double* base, const int32_t* a, const int32_t* b) { return base[a[0] + b[0]]; }
};
