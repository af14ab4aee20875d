// The arithmetic every module's AVX-512 double lanes share (8 doubles a
// vector, each operation one correctly rounded instruction, no FMA).
// Included inside a vector unit's anonymous namespace, so each unit keeps its
// own local copy compiled for its instruction set (or over the emulated
// intrinsics); a module's Lane<8> derives from it and adds its own operations.
struct DoubleLanesAvx512 {
  using V = __m512d;
  using Mask = __mmask8;
  static V load(const double* p) { return _mm512_loadu_pd(p); }
  static void store(double* p, V v) { _mm512_storeu_pd(p, v); }
  static V splat(double x) { return _mm512_set1_pd(x); }
  static V add(V a, V b) { return _mm512_add_pd(a, b); }
  static V sub(V a, V b) { return _mm512_sub_pd(a, b); }
  static V mul(V a, V b) { return _mm512_mul_pd(a, b); }
  static Mask greater(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
  static V keep(V v, Mask m) { return _mm512_maskz_mov_pd(m, v); }
};
