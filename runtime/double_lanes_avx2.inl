// The arithmetic every module's AVX2 double lanes share (4 doubles a vector,
// each operation one correctly rounded instruction, no FMA). Included inside
// a vector unit's anonymous namespace, so each unit keeps its own local copy
// compiled for its instruction set; a module's Lane<4> derives from it and
// adds its own operations.
struct DoubleLanesAvx2 {
  using V = __m256d;
  using Mask = __m256d;
  static V load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, V v) { _mm256_storeu_pd(p, v); }
  static V splat(double x) { return _mm256_set1_pd(x); }
  static V add(V a, V b) { return _mm256_add_pd(a, b); }
  static V sub(V a, V b) { return _mm256_sub_pd(a, b); }
  static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
  static Mask greater(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
  static V keep(V v, Mask m) { return _mm256_and_pd(v, m); }
};
