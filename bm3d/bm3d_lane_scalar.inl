// One double, for the portable unit and the vector units' tails, included in
// their anonymous namespace after `template <int W> struct Lane;`.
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
  static V div(V a, V b) { return a / b; }
  static V magnitude(V v) { return __builtin_fabs(v); }
  static Mask greater(V a, V b) { return a > b; }
  static Mask notAbove(V a, V b) { return a <= b; }
  static unsigned bits(Mask m) { return m ? 1u : 0u; }
  static V keep(V v, Mask m) { return m ? v : 0.0; }
  static int count(Mask m) { return m ? 1 : 0; }
};
