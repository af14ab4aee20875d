// One double, for the portable unit and the vector units' tails, included in
// their anonymous namespace after `template <int W> struct Lane;`. No sum
// here meets two NaNs on its way to an output (a NaN distance gives a zero
// weight, whose term is never added), so the plain operators do.
template <>
struct Lane<1> {
  using V = double;
  using Mask = bool;
  static V load(const double* p) { return *p; }
  static void store(double* p, V v) { *p = v; }
  static V splat(double x) { return x; }
  static V add(V a, V b) { return a + b; }
  static V sub(V a, V b) { return a - b; }
  static V mul(V a, V b) { return a * b; }
  static V maxZero(V y) { return 0.0 > y ? 0.0 : y; }
  static Mask less(V a, V b) { return a < b; }
  static Mask greater(V a, V b) { return a > b; }
  static V keep(V v, Mask m) { return m ? v : 0.0; }
  static V larger(V a, V b) { return a > b ? a : b; }
  static V addWhere(V a, V b, Mask m) { return m ? a + b : a; }
  static V select(Mask m, V a, V b) { return m ? a : b; }
  static V pow2Negative(V t) {
    uint64_t bits, shifter;
    const double s = 6755399441055744.0;
    __builtin_memcpy(&bits, &t, sizeof bits);
    __builtin_memcpy(&shifter, &s, sizeof shifter);
    const uint64_t scale = (uint64_t{1023} << 52) - ((bits - shifter) << 52);
    double r;
    __builtin_memcpy(&r, &scale, sizeof r);
    return r;
  }
};
