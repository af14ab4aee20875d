// The pinned 512-bit product and sum shared by the AVX-512 units, included
// inside their anonymous namespace after stack_convolve_lanes_vex.inl. As
// there, the first operand's NaN payload is the one kept where two meet.
#if defined(NLSTACK_EMULATED_AVX512)
// The tests' emulated build (tests/emulated) has no 512-bit register to pin:
// each half is the AVX2 lane's pinned instruction, same operand order.
inline __m512d pinnedMul512(__m512d a, __m512d b) {
  return _mm512_insertf64x4(_mm512_castpd256_pd512(pinnedMul(_mm512_castpd512_pd256(a), _mm512_castpd512_pd256(b))),
                            pinnedMul(_mm512_extractf64x4_pd(a, 1), _mm512_extractf64x4_pd(b, 1)), 1);
}
inline __m512d pinnedAdd512(__m512d a, __m512d b) {
  return _mm512_insertf64x4(_mm512_castpd256_pd512(pinnedAdd(_mm512_castpd512_pd256(a), _mm512_castpd512_pd256(b))),
                            pinnedAdd(_mm512_extractf64x4_pd(a, 1), _mm512_extractf64x4_pd(b, 1)), 1);
}
#else
inline __m512d pinnedMul512(__m512d a, __m512d b) {
  __m512d r;
  __asm__("vmulpd %2, %1, %0" : "=v"(r) : "v"(a), "vm"(b));
  return r;
}
inline __m512d pinnedAdd512(__m512d a, __m512d b) {
  __m512d r;
  __asm__("vaddpd %2, %1, %0" : "=v"(r) : "v"(a), "vm"(b));
  return r;
}
#endif
