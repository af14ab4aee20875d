// Kernel logic shared by every instruction set; compiled once per set. The
// including unit opens an anonymous namespace inside its own ISA namespace and
// defines, before including this file:
//   template <int W> struct Lane;  // W doubles: V, load, store, splat, mul, add,
//                                  // gather(base, a, b): base[a[k] + b[k]] for each lane k
//   constexpr int kMaxWidth;       // the widest Lane
// Lane::mul(a, b) and Lane::add(a, b) are single IEEE double operations that
// keep a's payload when both operands are NaN (they are written in assembly so
// the compiler cannot commute them). Every kernel below multiplies in the
// literal stages' order (forward: sample * weight; adjoint: weight * input) and
// adds the accumulator onto the term (term + accumulator), the order the
// optimized literal loops execute.
//
// No headers are included here and nothing here has external linkage, so no
// inline code compiled for one instruction set can be picked for another.

constexpr int widthFor(int lanes) {
  return lanes >= 8 && kMaxWidth >= 8 ? 8 : lanes >= 4 && kMaxWidth >= 4 ? 4 : lanes >= 2 && kMaxWidth >= 2 ? 2 : 1;
}

// NB doubles held as the widest vectors that fit: 8 lanes are one AVX-512
// register or two AVX2 registers; 7 are 4 + 2 + 1.
template <int NB>
struct Pack {
  static constexpr int W = widthFor(NB);
  using L = Lane<W>;
  typename L::V head;
  Pack<NB - W> tail;
  static constexpr int vectors = 1 + Pack<NB - W>::vectors;

  void load(const double* p) {
    head = L::load(p);
    tail.load(p + W);
  }
  void store(double* p) const {
    L::store(p, head);
    tail.store(p + W);
  }
  // Forward: this = (x * w) + this, lane by lane.
  void addProduct(const Pack& w, double x) {
    head = L::add(L::mul(L::splat(x), w.head), head);
    tail.addProduct(w.tail, x);
  }
  // Adjoint: this = (w * x) + this, lane by lane.
  void addProduct(const Pack& w, const Pack& x) {
    head = L::add(L::mul(w.head, x.head), head);
    tail.addProduct(w.tail, x.tail);
  }
};

template <>
struct Pack<0> {
  static constexpr int vectors = 0;
  void load(const double*) {}
  void store(double*) const {}
  void addProduct(const Pack&, double) {}
  void addProduct(const Pack&, const Pack&) {}
};

// Truncation toward zero; NaN and values outside the 32-bit range give
// INT32_MIN. Selecting before converting keeps it branch-free, so the
// compiler can vectorize it over pixels.
inline int32_t truncIndex(double v) {
  const double inRange = (v > -2147483649.0 && v < 2147483648.0) ? v : -2147483648.0;
  return static_cast<int32_t>(inRange);
}

struct Position {
  int64_t qr;
  int64_t qc;
};

// Row and column of q, exactly floor(q / M) and the remainder, without a
// division: the reciprocal product is within 1e-6 of q / M, so its truncation
// is floor(q / M) or one above or below it, and the remainder tells which.
inline Position decode(int32_t q, int32_t M, double invM) {
  const double approx = static_cast<double>(q) * invM;
  int64_t qc = static_cast<int64_t>(approx);  // truncated: floor, or one above it
  int64_t qr = int64_t{q} - qc * M;
  const int64_t below = qr < 0, above = qr >= M;
  qc += above - below;
  qr += (below - above) * M;
  return Position{qr, qc};
}

inline int64_t clampTo(int64_t v, int64_t last) { return v < 0 ? 0 : (v > last ? last : v); }

// Clamped sample rows and column offsets of rank n for P consecutive pixels:
// rows[i*P + p] = row of offset dr = i - hr, cols[j*P + p] = M * column of
// offset dc = j - hc. The sample of tap (i, j) is rows[i*P+p] + cols[j*P+p].
// Written lane-wise so the compiler can vectorize it over the pixels.
template <int P>
inline void sampleOffsets(const Geometry& g, const double* stack, int64_t pix0, int64_t n, double invM,
                          int32_t* rows, int32_t* cols) {
  int64_t qr[P], qc[P];
  const double* v = stack + pix0 + n * g.MN;
  // The same rows of the next column, which a tile visits next: the ranks
  // are too many streams for the hardware prefetcher to follow.
  if (pix0 + g.M + P <= g.MN)
    for (int p = 0; p < P; p += 8) __builtin_prefetch(v + g.M + p);
  for (int p = 0; p < P; ++p) {
    const int32_t q = truncIndex(v[p]);
    // floor(q / M) from the reciprocal: off by at most one either way.
    int64_t c = static_cast<int64_t>(static_cast<double>(q) * invM);
    int64_t r = int64_t{q} - c * g.M;
    const int64_t below = r < 0, above = r >= g.M;
    c += above - below;
    r += (below - above) * g.M;
    qr[p] = r;
    qc[p] = c;
  }
  const int64_t lastRow = g.M - 1, lastCol = g.N - 1;
  for (int64_t i = 0; i < g.Er; ++i)
    for (int p = 0; p < P; ++p) {
      const int64_t rr = qr[p] + i - g.hr;
      rows[i * P + p] = static_cast<int32_t>(rr < 0 ? 0 : (rr > lastRow ? lastRow : rr));
    }
  for (int64_t j = 0; j < g.Ec; ++j)
    for (int p = 0; p < P; ++p) {
      const int64_t cc = qc[p] + j - g.hc;
      cols[j * P + p] = static_cast<int32_t>((cc < 0 ? 0 : (cc > lastCol ? lastCol : cc)) * g.M);
    }
}

// Where the rank-n windows of P consecutive pixels lie in the padded image
// (Job::paddedImage): origin[p] is the padded index of the top-left tap, where
// padded row qr + i and column qc + j hold the sample of tap (i, j) with the
// border clamps applied, when the neighbour's column lies in the image (its
// row always does), else -1 (stack values beyond the image or the 32-bit
// range, NaN); qr[p], qc[p] are the neighbour's row and column. Exactly
// decodeNeighbourIndex, but in doubles throughout so that it runs as
// vectors: apart from the reciprocal product, whose truncation is corrected
// as in decode, every value is an integer far below 2^53 in magnitude, so
// each step is exact; an origin is below 2^31 (the padded image is smaller).
template <int P>
inline void locateWindows(const Geometry& g, const double* v, double invM, double* origin, double* qr, double* qc) {
  typedef double D4 __attribute__((vector_size(32)));
  typedef int32_t I4 __attribute__((vector_size(16)));
  static_assert(P % 4 == 0, "whole vectors");
  const double M = g.M, stride = static_cast<double>(g.M) + 2.0 * g.hr, lastCol = static_cast<double>(g.N) - 1;
  const D4 zero = {0, 0, 0, 0}, one = zero + 1.0;
  for (int p = 0; p < P; p += 4) {
    D4 x;
    __builtin_memcpy(&x, v + p, sizeof x);
    // truncIndex, as a double.
    x = (x > -2147483649.0 && x < 2147483648.0) ? x : zero - 2147483648.0;
    const D4 q = __builtin_convertvector(__builtin_convertvector(x, I4), D4);
    // floor(q / M) from the reciprocal: off by at most one either way.
    D4 c = __builtin_convertvector(__builtin_convertvector(q * invM, I4), D4);
    D4 r = q - c * M;
    const D4 below = r < 0.0 ? one : zero, above = r >= M ? one : zero;
    c = c + (above - below);
    r = r + (below - above) * M;
    const D4 at = r + c * stride;
    const D4 o = (c >= 0.0 && c <= lastCol) ? at : zero - 1.0;
    __builtin_memcpy(origin + p, &o, sizeof o);
    __builtin_memcpy(qr + p, &r, sizeof r);
    __builtin_memcpy(qc + p, &c, sizeof c);
  }
}

// ---------------------------------------------------------------------------
// Forward, kernels in lanes: P pixels at once, each holding its NB kernel sums
// in registers; the weights of one tap are one load shared by the P pixels.
// Each sum still takes its terms in (n, dr, dc) order.
template <int NB, int P>
void gatherKernelBlock(const Job& job, int64_t pix0, double invM, int32_t* rows, int32_t* cols) {
  const Geometry& g = job.g;
  double* out = job.target + job.firstKernel * g.MN + pix0;
  Pack<NB> acc[P];
  double lanes[NB];
  for (int p = 0; p < P; ++p) {
    for (int l = 0; l < NB; ++l) lanes[l] = out[p + l * g.MN];
    acc[p].load(lanes);
  }
  const double* w = job.wt;
  for (int64_t n = 0; n < g.L; ++n) {
    sampleOffsets<P>(g, job.stack, pix0, n, invM, rows, cols);
    for (int64_t i = 0; i < g.Er; ++i) {
      const int32_t* r = rows + i * P;
      for (int64_t j = 0; j < g.Ec; ++j) {
        const int32_t* c = cols + j * P;
        Pack<NB> wv;
        wv.load(w);
        w += job.wtStride;
        for (int p = 0; p < P; ++p) acc[p].addProduct(wv, job.samples[r[p] + c[p]]);
      }
    }
  }
  for (int p = 0; p < P; ++p) {
    acc[p].store(lanes);
    for (int l = 0; l < NB; ++l) out[p + l * g.MN] = lanes[l];
  }
}

// Forward, kernels in lanes, windows read from the image with its border
// repeated (Job::paddedImage): where the P windows of a rank all lie there,
// tap (i, j) of pixel p is base[p][i + j*(M + 2hr)], one offset for all P
// pixels, so a term is one broadcast load, its product and its sum, with no
// index tables to read. A rank with a window outside (stack values beyond
// the image, NaN) takes the clamped offsets as gatherKernelBlock does. The
// same terms in the same (n, dr, dc) order. kRows: the window height when it
// is known at compile time, else 0.
template <int NB, int P, int kRows>
void gatherKernelBlockPadded(const Job& job, int64_t pix0, double invM, int32_t* rows, int32_t* cols) {
  static_assert(P % 4 == 0, "windows located four at a time");
  const Geometry& g = job.g;
  const int64_t Er = kRows > 0 ? kRows : g.Er;
  const int64_t stride = g.M + 2 * int64_t{g.hr};
  double* out = job.target + job.firstKernel * g.MN + pix0;
  Pack<NB> acc[P];
  double lanes[NB];
  for (int p = 0; p < P; ++p) {
    for (int l = 0; l < NB; ++l) lanes[l] = out[p + l * g.MN];
    acc[p].load(lanes);
  }
  const double* w = job.wt;
  for (int64_t n = 0; n < g.L; ++n) {
    const double* values = job.stack + pix0 + n * g.MN;
    double origin[P], qr[P], qc[P];
    locateWindows<P>(g, values, invM, origin, qr, qc);
    bool inside = true;
    for (int p = 0; p < P; ++p) inside &= origin[p] >= 0.0;
    if (!inside) {
      // As gatherKernelBlock.
      sampleOffsets<P>(g, job.stack, pix0, n, invM, rows, cols);
      for (int64_t i = 0; i < g.Er; ++i) {
        const int32_t* r = rows + i * P;
        for (int64_t j = 0; j < g.Ec; ++j) {
          const int32_t* c = cols + j * P;
          Pack<NB> wv;
          wv.load(w);
          w += job.wtStride;
          for (int p = 0; p < P; ++p) acc[p].addProduct(wv, job.samples[r[p] + c[p]]);
        }
      }
      continue;
    }
    // The same rows of the next column, which a tile visits next.
    if (pix0 + g.M + P <= g.MN)
      for (int p = 0; p < P; p += 8) __builtin_prefetch(values + g.M + p);
    const double* base[P];
    for (int p = 0; p < P; ++p) base[p] = job.paddedImage + static_cast<int64_t>(origin[p]);
    for (int64_t i = 0; i < Er; ++i)
      for (int64_t j = 0, at = i; j < g.Ec; ++j, at += stride) {
        Pack<NB> wv;
        wv.load(w);
        w += job.wtStride;
        for (int p = 0; p < P; ++p) acc[p].addProduct(wv, base[p][at]);
      }
  }
  for (int p = 0; p < P; ++p) {
    acc[p].store(lanes);
    for (int l = 0; l < NB; ++l) out[p + l * g.MN] = lanes[l];
  }
}

// A tile of pixels: rows [r0, r1) of columns [c0, c1), visited column by
// column so that the samples of neighbouring pixels stay in the L1 cache.
struct Tile {
  int64_t r0, r1, c0, c1;
};

// The runs of consecutive pixels of a tile, in order: run k is [first +
// k*step, first + k*step + length). The whole tile is one run when it spans
// whole columns, so that blocks of pixels run on across columns rather than
// leaving each short column's last rows to the one-pixel kernels; else each
// column's rows are one.
struct TileRuns {
  int64_t first, count, length, step;
};

inline TileRuns tileRuns(const Geometry& g, Tile t) {
  if (t.r0 == 0 && t.r1 == g.M) return TileRuns{t.c0 * g.M, 1, (t.c1 - t.c0) * g.M, 0};
  return TileRuns{t.r0 + t.c0 * g.M, t.c1 - t.c0, t.r1 - t.r0, g.M};
}

// Blocks of P pixels from the padded image, then of 4, then single pixels.
template <int NB, int P, int kRows>
void gatherKernelRunsPadded(const Job& job, Tile t, double invM, int32_t* rows, int32_t* cols) {
  const TileRuns runs = tileRuns(job.g, t);
  for (int64_t k = 0; k < runs.count; ++k) {
    int64_t pix = runs.first + k * runs.step;
    const int64_t end = pix + runs.length;
    for (; pix + P <= end; pix += P) gatherKernelBlockPadded<NB, P, kRows>(job, pix, invM, rows, cols);
    for (; pix + 4 <= end; pix += 4) gatherKernelBlockPadded<NB, 4, kRows>(job, pix, invM, rows, cols);
    for (; pix < end; ++pix) gatherKernelBlock<NB, 1>(job, pix, invM, rows, cols);
  }
}

template <int NB>
void gatherKernelRange(const Job& job, Tile t, int32_t* scratch) {
  constexpr int regs = Pack<NB>::vectors;
  constexpr int P = regs >= 8 ? 1 : (8 / regs > 8 ? 8 : 8 / regs);
  const double invM = 1.0 / job.g.M;
  int32_t* rows = scratch;
  int32_t* cols = scratch + job.g.Er * P;
  // (One kernel alone runs with pixels in lanes: no padded blocks for it.)
  if constexpr (P % 4 == 0 && NB >= 2) {
    if (job.paddedImage != nullptr) {
      // The common window heights get their row loop unrolled.
      switch (job.g.Er) {
        case 3: gatherKernelRunsPadded<NB, P, 3>(job, t, invM, rows, cols); break;
        case 5: gatherKernelRunsPadded<NB, P, 5>(job, t, invM, rows, cols); break;
        case 7: gatherKernelRunsPadded<NB, P, 7>(job, t, invM, rows, cols); break;
        case 9: gatherKernelRunsPadded<NB, P, 9>(job, t, invM, rows, cols); break;
        default: gatherKernelRunsPadded<NB, P, 0>(job, t, invM, rows, cols); break;
      }
      return;
    }
  }
  const TileRuns runs = tileRuns(job.g, t);
  for (int64_t k = 0; k < runs.count; ++k) {
    int64_t pix = runs.first + k * runs.step;
    const int64_t end = pix + runs.length;
    for (; pix + P <= end; pix += P) gatherKernelBlock<NB, P>(job, pix, invM, rows, cols);
    for (; pix < end; ++pix) gatherKernelBlock<NB, 1>(job, pix, invM, rows, cols);
  }
}

void gatherKernelLanesImpl(const Job& job, int64_t r0, int64_t r1, int64_t c0, int64_t c1, int32_t* scratch) {
  const Tile t{r0, r1, c0, c1};
  switch (job.kernels) {
    case 1: gatherKernelRange<1>(job, t, scratch); break;
    case 2: gatherKernelRange<2>(job, t, scratch); break;
    case 3: gatherKernelRange<3>(job, t, scratch); break;
    case 4: gatherKernelRange<4>(job, t, scratch); break;
    case 5: gatherKernelRange<5>(job, t, scratch); break;
    case 6: gatherKernelRange<6>(job, t, scratch); break;
    case 7: gatherKernelRange<7>(job, t, scratch); break;
    default: gatherKernelRange<8>(job, t, scratch); break;
  }
}

// ---------------------------------------------------------------------------
// Forward, pixels in lanes (one kernel): G vectors of consecutive pixels, the
// samples of one tap gathered, the tap's weight broadcast.
template <int G>
void gatherPixelBlock(const Job& job, int64_t pix0, double invM, int32_t* rows, int32_t* cols) {
  constexpr int W = kMaxWidth;
  constexpr int P = G * W;
  using L = Lane<W>;
  const Geometry& g = job.g;
  double* out = job.target + job.firstKernel * g.MN + pix0;
  typename L::V acc[G];
  for (int v = 0; v < G; ++v) acc[v] = L::load(out + v * W);
  const double* w = job.wt;
  for (int64_t n = 0; n < g.L; ++n) {
    sampleOffsets<P>(g, job.stack, pix0, n, invM, rows, cols);
    for (int64_t i = 0; i < g.Er; ++i) {
      const int32_t* r = rows + i * P;
      for (int64_t j = 0; j < g.Ec; ++j) {
        const int32_t* c = cols + j * P;
        const typename L::V wv = L::splat(*w);
        w += job.wtStride;
        for (int v = 0; v < G; ++v) acc[v] = L::add(L::mul(L::gather(job.samples, r + v * W, c + v * W), wv), acc[v]);
      }
    }
  }
  for (int v = 0; v < G; ++v) L::store(out + v * W, acc[v]);
}

// Forward, pixels in lanes, 4-lane vectors, one rank at a time in two steps:
// the rank's samples are first laid out tap by tap (buf[(t*G + v)*4 + k] =
// tap t of pixel k of vector v), then summed in tap order as above. The
// windows are read from the image with its border repeated (Job::paddedImage),
// where every window whose neighbour lies in the image is Ec runs of Er
// consecutive samples, M + 2hr apart, its border clamps already applied: two
// rows of a window column of four pixels are one two-sample load per pixel
// and four shuffles, where eight single loads and their inserts would be
// needed; copying out every window the border clamps took about a tenth of
// the time at 256 x 256. A window whose neighbour lies outside the image is
// still copied out with its clamps applied (runs Er apart) and then read the
// same way. Both buffers live on the stack: at most 2 * 64 taps * 16 pixels
// doubles (16 KiB).
constexpr int64_t kMaxBufferedTaps = 64;

// The window of neighbour (qr, qc) with the border clamps applied, run j
// (window column j) at to[j*Er]. It is written in the pieces it is read in
// right afterwards (pairs of rows, then the last row alone), so that each
// load is served by one store rather than waiting for two to reach the cache.
template <int W>
inline void copyClampedWindow(const Geometry& g, const double* image, int32_t qr, int32_t qc, double* to) {
  using L = Lane<W / 2>;
  if (int64_t{qr} - g.hr >= 0 && int64_t{qr} + g.hr < g.M) {
    // Only columns clamped: each run is a run of the image.
    for (int64_t j = 0; j < g.Ec; ++j, to += g.Er) {
      const double* run = image + clampTo(int64_t{qc} + j - g.hc, g.N - 1) * g.M + (qr - g.hr);
      int64_t i = 0;
      for (; i + 1 < g.Er; i += 2) L::store(to + i, L::load(run + i));
      if (i < g.Er) to[i] = run[i];
    }
    return;
  }
  int64_t rowOf[kMaxBufferedTaps];
  for (int64_t i = 0; i < g.Er; ++i) rowOf[i] = clampTo(int64_t{qr} + i - g.hr, g.M - 1);
  for (int64_t j = 0; j < g.Ec; ++j, to += g.Er) {
    const double* column = image + clampTo(int64_t{qc} + j - g.hc, g.N - 1) * g.M;
    int64_t i = 0;
    for (; i + 1 < g.Er; i += 2) L::store(to + i, L::pair(column[rowOf[i]], column[rowOf[i + 1]]));
    if (i < g.Er) to[i] = column[rowOf[i]];
  }
}

// The runs of W windows in the padded image: run[k] = padded + origin[k],
// runStep the padded column stride (both meaningless where origin[k] is -1),
// as vectors.
template <int W>
inline void runsOf(const double* padded, const double* origin, int64_t stride, const double** run, int64_t* runStep) {
  static_assert(W == 4, "4 lanes");
  typedef double D4 __attribute__((vector_size(32)));
  typedef int32_t I4 __attribute__((vector_size(16)));
  typedef int64_t L4 __attribute__((vector_size(32)));
  D4 o;
  __builtin_memcpy(&o, origin, sizeof o);
  const L4 zero = {0, 0, 0, 0};
  const L4 address = (zero + reinterpret_cast<intptr_t>(padded)) + __builtin_convertvector(__builtin_convertvector(o, I4), L4) * 8;
  const L4 step = zero + stride;
  __builtin_memcpy(run, &address, sizeof address);
  __builtin_memcpy(runStep, &step, sizeof step);
}

// With 8-lane vectors: the windows' samples laid out as gatherPixelBlockRows
// does, buf[(i*Ec + j)*P + p] = tap (i, j) of pixel p, four rows of eight
// windows at a time (Lane<8>::transposeQuads): a window column of Er >= 4
// rows is quads at rows 0, 4, ..., the last one ending at row Er - 1, so it
// may overlap the one before it and store its shared rows again, the same
// values. Half the loads and stores of the pairs, and fewer shuffles.
// kSteps: whether the eight runs have steps of their own (a window copied
// out); else all step by step[0], which leaves registers for the pointers.
template <int P, bool kSteps, int W = 8>
inline void layOutQuadsOf(int64_t Ec, int64_t Er, const double* const* run, const int64_t* step, double* buf) {
  using L = Lane<W>;  // dependent, so that sets without 8 lanes never look it up
  const int64_t rowStride = Ec * P;
  const double* r[8];
  for (int k = 0; k < 8; ++k) r[k] = run[k];
  for (int64_t j = 0; j < Ec; ++j, buf += P) {
    for (int64_t i = 0;; i += 4) {
      if (i + 4 > Er) i = Er - 4;
      typename L::V q0, q1, q2, q3;
      L::transposeQuads(r[0] + i, r[1] + i, r[2] + i, r[3] + i, r[4] + i, r[5] + i, r[6] + i, r[7] + i, q0, q1, q2, q3);
      L::store(buf + i * rowStride, q0);
      L::store(buf + (i + 1) * rowStride, q1);
      L::store(buf + (i + 2) * rowStride, q2);
      L::store(buf + (i + 3) * rowStride, q3);
      if (i + 4 >= Er) break;
    }
    for (int k = 0; k < 8; ++k) r[k] += step[kSteps ? k : 0];
  }
}

template <int P>
inline void layOutQuads(int64_t Ec, int64_t Er, const double* const* run, const int64_t* runStep, double* buf) {
  for (int v = 0; v < P / 8; ++v) {
    const int64_t* step = runStep + v * 8;
    bool same = true;
    for (int k = 1; k < 8; ++k) same &= step[k] == step[0];
    if (same)
      layOutQuadsOf<P, false>(Ec, Er, run + v * 8, step, buf + v * 8);
    else
      layOutQuadsOf<P, true>(Ec, Er, run + v * 8, step, buf + v * 8);
  }
}

// kRows: the window height when it is known at compile time, else 0.
template <int G, int W, int kRows>
void gatherPixelBlockRows(const Job& job, int64_t pix0, double invM) {
  static_assert(W == 4, "4-lane interleaves");
  const int64_t Er = kRows > 0 ? kRows : job.g.Er;
  constexpr int P = G * W;
  using L = Lane<W>;
  const Geometry& g = job.g;
  const int64_t taps = g.Er * g.Ec;
  const int64_t rowStride = g.Ec * G * W;  // in buf, from tap (i, j) to (i + 1, j)
  const int64_t paddedStride = g.M + 2 * int64_t{g.hr};
  double* out = job.target + job.firstKernel * g.MN + pix0;
  alignas(8 * kMaxWidth) double buf[kMaxBufferedTaps * P];
  double clamped[P][kMaxBufferedTaps];
  double origin[P], qr[P], qc[P];
  const double* run[P];
  int64_t runStep[P];
  // Summed in the widest vectors: the taps' lanes are the same either way.
  constexpr int S = widthFor(P);
  using LS = Lane<S>;
  typename LS::V acc[P / S];
  for (int v = 0; v < P / S; ++v) acc[v] = LS::load(out + v * S);
  const double* w = job.wt;
  for (int64_t n = 0; n < g.L; ++n) {
    const double* values = job.stack + pix0 + n * g.MN;
    // The same rows of the next column, which a tile visits next: the ranks
    // are too many streams for the hardware prefetcher to follow.
    if (pix0 + g.M + P <= g.MN)
      for (int p = 0; p < P; p += 8) __builtin_prefetch(values + g.M + p);
    locateWindows<P>(g, values, invM, origin, qr, qc);
    for (int p = 0; p < P; p += W) runsOf<W>(job.paddedImage, origin + p, paddedStride, run + p, runStep + p);
    uint32_t outside = 0;
    for (int p = 0; p < P; ++p) outside |= static_cast<uint32_t>(origin[p] < 0.0) << p;
    for (; outside != 0; outside &= outside - 1) {
      const int p = __builtin_ctz(outside);
      copyClampedWindow<W>(g, job.samples, static_cast<int32_t>(qr[p]), static_cast<int32_t>(qc[p]), clamped[p]);
      run[p] = clamped[p];
      runStep[p] = g.Er;
    }
    bool laidOut = false;
    if constexpr (kMaxWidth >= 8 && P % 8 == 0) {
      if (Er >= 4) {
        layOutQuads<P>(g.Ec, Er, run, runStep, buf);
        laidOut = true;
      }
    }
    for (int v = 0; v < G && !laidOut; ++v) {
      const double *a = run[v * W], *b = run[v * W + 1], *c = run[v * W + 2], *d = run[v * W + 3];
      const int64_t sa = runStep[v * W], sb = runStep[v * W + 1], sc = runStep[v * W + 2], sd = runStep[v * W + 3];
      for (int64_t j = 0; j < g.Ec; ++j, a += sa, b += sb, c += sc, d += sd) {
        double* to = buf + (j * G + v) * W;
        int64_t i = 0;
        for (; i + 1 < Er; i += 2, to += 2 * rowStride) {
          typename L::V upper, lower;
          L::interleavePairs(a + i, b + i, c + i, d + i, upper, lower);
          L::store(to, upper);
          L::store(to + rowStride, lower);
        }
        if (i < Er) L::store(to, L::collect(a + i, b + i, c + i, d + i));
      }
    }
    for (int64_t t = 0; t < taps; ++t) {
      const typename LS::V wv = LS::splat(*w);
      w += job.wtStride;
      for (int v = 0; v < P / S; ++v) acc[v] = LS::add(LS::mul(LS::load(buf + t * P + v * S), wv), acc[v]);
    }
  }
  for (int v = 0; v < P / S; ++v) LS::store(out + v * S, acc[v]);
}

// Blocks of G*W pixels from pix on while they fit before end, where the
// 4-lane interleaves exist (wider sets lay out 4 lanes too, and sum in
// their own width) and the window is small enough; returns the first pixel
// left.
template <int W, int G>
int64_t gatherPixelRunRows(const Job& job, int64_t pix, int64_t end, double invM) {
  if constexpr (W == 4) {
    if (job.paddedImage != nullptr && job.g.Er * job.g.Ec <= kMaxBufferedTaps) {
      // The common window heights get their row loop unrolled.
      auto blocks = [&](auto kernel) {
        for (; pix + G * W <= end; pix += G * W) kernel(job, pix, invM);
      };
      switch (job.g.Er) {
        case 3: blocks(gatherPixelBlockRows<G, W, 3>); break;
        case 5: blocks(gatherPixelBlockRows<G, W, 5>); break;
        case 7: blocks(gatherPixelBlockRows<G, W, 7>); break;
        case 9: blocks(gatherPixelBlockRows<G, W, 9>); break;
        default: blocks(gatherPixelBlockRows<G, W, 0>); break;
      }
    }
  }
  return pix;
}

// Pixels in lanes: G vectors; kernels in lanes hold at most 8 pixels.
constexpr int kPixelVectors = kMaxWidth == 1 ? 8 : 4;
constexpr int kLanePixels = kPixelVectors * kMaxWidth;
static_assert(kLanePixels >= 8 && kLanePixels <= kMaxLanePixels, "index scratch holds kLanePixels pixels");

void gatherPixelLanesImpl(const Job& job, int64_t r0, int64_t r1, int64_t c0, int64_t c1, int32_t* scratch) {
  constexpr int G = kPixelVectors;
  constexpr int P = kLanePixels;
  const double invM = 1.0 / job.g.M;
  int32_t* rows = scratch;
  constexpr int W = kMaxWidth >= 4 ? 4 : kMaxWidth;
  const TileRuns runs = tileRuns(job.g, Tile{r0, r1, c0, c1});
  for (int64_t k = 0; k < runs.count; ++k) {
    int64_t pix = runs.first + k * runs.step;
    const int64_t end = pix + runs.length;
    // Blocks of 16 pixels, then of 8 and 4, where they read the padded image.
    pix = gatherPixelRunRows<W, 4>(job, pix, end, invM);
    pix = gatherPixelRunRows<W, 2>(job, pix, end, invM);
    pix = gatherPixelRunRows<W, 1>(job, pix, end, invM);
    for (; pix + P <= end; pix += P) gatherPixelBlock<G>(job, pix, invM, rows, scratch + job.g.Er * P);
    for (; pix < end; ++pix) gatherKernelBlock<1, 1>(job, pix, invM, rows, scratch + job.g.Er);
  }
}

// ---------------------------------------------------------------------------
// Adjoint: every pixel in ascending order, applying only the terms whose
// sample lies in output columns [c0, c1). A term lands there exactly when the
// neighbour's column qc lies in [c0 - hc, c1 - 1 + hc] (open at the image
// border, where the clamp gathers everything beyond), and since qc is the floor
// of q / M that is a test on q alone; the offsets dc that land inside form one
// run [jLo, jHi]. The NB kernels of a tap are one read-modify-write of a row.
// The terms of one (pixel, rank) window whose columns j in [jLo, jHi] land
// in the thread's output columns; x holds the pixel's NB input values.
template <int NB>
inline void scatterWindow(const Job& job, Position p, int64_t jLo, int64_t jHi, const double* wn, const Pack<NB>& x,
                          int32_t* cols) {
  const Geometry& g = job.g;
  for (int64_t j = jLo; j <= jHi; ++j) cols[j] = static_cast<int32_t>(clampTo(p.qc + j - g.hc, g.N - 1) * g.M);
  const int64_t rowStep = g.Ec * job.wtStride;
  if (p.qr - g.hr >= 0 && p.qr + g.hr < g.M) {
    // No row is clamped, so no element of this window gets terms from two
    // rows: column by column is the same order for every element, and
    // consecutive writes are neighbours in memory rather than a column apart
    // (often a multiple of 4 KiB, which the CPU may take for a dependence on
    // the previous store; walking columns made this loop about twice as fast).
    for (int64_t j = jLo; j <= jHi; ++j) {
      double* row = job.target + (p.qr - g.hr + cols[j]) * job.targetStride;
      const double* w = wn + j * job.wtStride;
      for (int64_t i = 0; i < g.Er; ++i, row += job.targetStride, w += rowStep) {
        Pack<NB> wv, acc;
        wv.load(w);
        acc.load(row);
        acc.addProduct(wv, x);
        acc.store(row);
      }
    }
    return;
  }
  for (int64_t i = 0; i < g.Er; ++i) {
    const int64_t rr = clampTo(p.qr + i - g.hr, g.M - 1);
    const double* wi = wn + i * rowStep;
    for (int64_t j = jLo; j <= jHi; ++j) {
      double* row = job.target + (rr + cols[j]) * job.targetStride;
      Pack<NB> wv, acc;
      wv.load(wi + j * job.wtStride);
      acc.load(row);
      acc.addProduct(wv, x);
      acc.store(row);
    }
  }
}

// One kernel, weights window column by column: wt[(n*Ec + j)*Er + i]. Where
// no row is clamped, the Er samples of a window column are consecutive in
// memory and each gets one term, so a column is a few vector
// read-modify-writes (widths kMaxWidth, then halves for the rest).
template <int W>
inline void addColumnTerms(double* t, const double* w, double x, int64_t i, int64_t end) {
  using L = Lane<W>;
  const typename L::V xv = L::splat(x);
  for (; i + W <= end; i += W) L::store(t + i, L::add(L::mul(L::load(w + i), xv), L::load(t + i)));
  if constexpr (W > 1) addColumnTerms<W / 2>(t, w, x, i, end);
}

// Vectors addColumnTerms takes for `rows` rows from width w down.
constexpr int columnPieces(int rows, int w) { return w == 1 ? rows : rows / w + columnPieces(rows % w, w / 2); }

// A window column of kRows rows (known at compile time) from t on. Where
// whole vectors that overlap take fewer operations than addColumnTerms'
// widths (7 rows: two 4-lane vectors at rows 0 and 3 instead of 4 + 2 + 1),
// the last vector ends at the last row and overlaps the one before it: all
// are loaded before any is stored, so a row two vectors share is computed
// twice from the same operands and written twice with the same bits.
template <int kRows>
inline void addColumnRun(double* t, const double* w, double x) {
  constexpr int W = widthFor(kRows);
  constexpr int count = (kRows + W - 1) / W;
  if constexpr (kRows >= 2 && count < columnPieces(kRows, kMaxWidth)) {
    using L = Lane<W>;
    const typename L::V xv = L::splat(x);
    typename L::V v[count];
    auto at = [](int k) { return k + 1 < count ? k * W : kRows - W; };
    for (int k = 0; k < count; ++k) v[k] = L::load(t + at(k));
    for (int k = 0; k < count; ++k) v[k] = L::add(L::mul(L::load(w + at(k)), xv), v[k]);
    for (int k = 0; k < count; ++k) L::store(t + at(k), v[k]);
  } else {
    addColumnTerms<kMaxWidth>(t, w, x, 0, kRows);
  }
}

template <int kRows>
inline void addColumn(double* t, const double* w, double x, int64_t Er) {
  if constexpr (kRows > 0)
    addColumnRun<kRows>(t, w, x);
  else
    addColumnTerms<kMaxWidth>(t, w, x, 0, Er);
}

// kRows: the window height when it is known at compile time (the column
// then becomes straight-line code), else 0.
//
// Columns [jLo, jHi] of a window clamped neither in rows nor in columns,
// whose column jLo starts at t: the window columns are `stride` apart.
template <int kRows>
inline void addWindowColumns(const Job& job, double* t, int64_t stride, const double* wn, int64_t jLo, int64_t jHi,
                             double x) {
  const int64_t Er = kRows > 0 ? kRows : job.g.Er;
  for (int64_t j = jLo; j <= jHi; ++j, t += stride) addColumn<kRows>(t, wn + j * Er, x, Er);
}

// Row 0 of output column c, in the padded copy or in the target.
inline double* columnStart(const Job& job, int64_t c) {
  return c < job.paddedColumns ? job.padded + c * job.paddedStride : job.target + c * job.g.M;
}

template <int kRows>
inline void scatterSingleWindow(const Job& job, Position p, int64_t jLo, int64_t jHi, const double* wn, double x) {
  const Geometry& g = job.g;
  const int64_t Er = kRows > 0 ? kRows : g.Er;
  if (p.qr - g.hr >= 0 && p.qr + g.hr < g.M) {
    const int64_t top = p.qr - g.hr, first = p.qc - g.hc + jLo, last = p.qc - g.hc + jHi;
    if (first >= 0 && last < g.N) {
      if (last < job.paddedColumns) {
        addWindowColumns<kRows>(job, job.padded + top + first * job.paddedStride, job.paddedStride, wn, jLo, jHi, x);
        return;
      }
      if (first >= job.paddedColumns) {
        addWindowColumns<kRows>(job, job.target + top + first * g.M, g.M, wn, jLo, jHi, x);
        return;
      }
    }
    for (int64_t j = jLo; j <= jHi; ++j)
      addColumn<kRows>(columnStart(job, clampTo(p.qc + j - g.hc, g.N - 1)) + top, wn + j * Er, x, Er);
    return;
  }
  const int64_t first = p.qc - g.hc + jLo, last = p.qc - g.hc + jHi;
  const bool above = p.qr - g.hr < 0, below = p.qr + g.hr >= g.M;
  if (first >= 0 && last < g.N && above != below) {
    // Rows clamped at one border only, columns not: in each window column
    // the border element takes its several terms in ascending i, one after
    // the other, and the rows beside it one term each, as a straight run.
    // No element gets terms from two window columns, so column by column
    // keeps every element's order.
    const int64_t edge = above ? g.hr - p.qr + 1 : p.qr + g.hr - (g.M - 1) + 1;  // terms of the border row
    for (int64_t j = jLo; j <= jHi; ++j) {
      double* t = columnStart(job, first + j - jLo);
      const double* w = wn + j * g.Er;
      if (above) {
        for (int64_t i = 0; i < edge; ++i) t[0] = Lane<1>::add(Lane<1>::mul(w[i], x), t[0]);
        addColumnTerms<kMaxWidth>(t + 1, w + edge, x, 0, g.Er - edge);
      } else {
        double* run = t + (p.qr - g.hr);
        addColumnTerms<kMaxWidth>(run, w, x, 0, g.Er - edge);
        for (int64_t i = g.Er - edge; i < g.Er; ++i) t[g.M - 1] = Lane<1>::add(Lane<1>::mul(w[i], x), t[g.M - 1]);
      }
    }
    return;
  }
  // Clamped rows: several i may hit one element, so keep (i, j) order.
  for (int64_t i = 0; i < g.Er; ++i) {
    const int64_t rr = clampTo(p.qr + i - g.hr, g.M - 1);
    for (int64_t j = jLo; j <= jHi; ++j) {
      double* t = columnStart(job, clampTo(p.qc + j - g.hc, g.N - 1)) + rr;
      *t = Lane<1>::add(Lane<1>::mul(wn[j * g.Er + i], x), *t);
    }
  }
}

// Which ranks of 4 consecutive pixels land in a band: bit n of rank[k] is
// set when truncIndex of rank n of pixel pix + k lies in [qLo, qHi], for up
// to kMaxMaskedRanks ranks; returns the union of the four. Tested as vectors
// for all ranks at once, so that the many ranks of a pixel near the band that
// land outside it cost no branch (a thread's band is narrow next to the
// pixel columns whose stacks reach it).
constexpr int64_t kMaxMaskedRanks = 32;

inline uint32_t ranksInBand(const Geometry& g, const double* stack, int64_t pix, int32_t qLo, int32_t qHi,
                            uint32_t rank[4]) {
  typedef double D4 __attribute__((vector_size(32)));
  typedef int32_t I4 __attribute__((vector_size(16)));
  const D4 zero = {0, 0, 0, 0};
  const I4 lo = {qLo, qLo, qLo, qLo}, hi = {qHi, qHi, qHi, qHi};
  I4 bits = {0, 0, 0, 0};
  for (int64_t n = 0; n < g.L; ++n) {
    D4 x;
    __builtin_memcpy(&x, stack + pix + n * g.MN, sizeof x);
    // truncIndex, as a double.
    x = (x > -2147483649.0 && x < 2147483648.0) ? x : zero - 2147483648.0;
    const I4 q = __builtin_convertvector(x, I4);
    const int32_t bit = static_cast<int32_t>(uint32_t{1} << n);
    bits |= ((q >= lo) & (q <= hi)) & (I4{bit, bit, bit, bit});
  }
  for (int k = 0; k < 4; ++k) rank[k] = static_cast<uint32_t>(bits[k]);
  return rank[0] | rank[1] | rank[2] | rank[3];
}

// A band's bounds on q as 32-bit values: q is a 32-bit value, so bounds
// beyond that range test the same once clamped to it.
inline int32_t clampToInt32(int64_t v) {
  return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
}

// One kernel, 4 consecutive pixels of a column at once: the ranks landing in
// the band [qLo, qHi] are found first (ranksInBand); the windows of those
// ranks are then located as vectors (the neighbour's row and column, the run
// [jLo, jHi] of window columns landing in [c0, c1), and where the window is
// clamped neither in rows nor in columns, its top-left output element),
// exactly as decode and the loop of scatterColumnsRange do it, in doubles
// (integers below 2^53 apart from the reciprocal product); then applied
// pixel by pixel, rank by rank, the order of that loop. Up to kMaxQuadRanks
// ranks. A band over every column takes every rank without testing.
constexpr int64_t kMaxQuadRanks = 16;
// How far ahead each rank's stack values are asked for: the ranks are as
// many streams, 512 KiB apart at 256 x 256, more than the hardware
// prefetcher follows (W-scatter, B = 1, one thread: about 5% faster with
// 128 than with none).
constexpr int64_t kStackAhead = 128;

template <int kRows>
void scatterSingleQuad(const Job& job, int64_t pix, int32_t c0, int32_t c1, int32_t qLo, int32_t qHi, double invM) {
  typedef double D4 __attribute__((vector_size(32)));
  typedef int32_t I4 __attribute__((vector_size(16)));
  const Geometry& g = job.g;
  uint32_t rank[4];
  uint32_t any;
  if (qLo == INT32_MIN && qHi == INT32_MAX) {
    any = (uint32_t{2} << (g.L - 1)) - 1;
    rank[0] = rank[1] = rank[2] = rank[3] = any;
  } else {
    any = ranksInBand(g, job.stack, pix, qLo, qHi, rank);
    if (any == 0) return;
  }
  // at: the top-left element of a window clamped neither in rows nor in
  // columns, as an index into the padded copy (>= 0) or, when its columns
  // are all past the padded ones, -2 - its index into the target; -1 for
  // the rest (clamped, or across the two).
  constexpr double kClamped = -1.0;
  double qr[kMaxQuadRanks][4], qc[kMaxQuadRanks][4], jLo[kMaxQuadRanks][4], jHi[kMaxQuadRanks][4],
      at[kMaxQuadRanks][4];
  const double M = g.M, hr = g.hr, hc = g.hc, N = g.N, P = static_cast<double>(job.paddedStride),
               split = static_cast<double>(job.paddedColumns);
  const D4 zero = {0, 0, 0, 0}, one = zero + 1.0, lastJ = zero + static_cast<double>(g.Ec - 1);
  for (uint32_t left = any; left != 0; left &= left - 1) {
    const int n = __builtin_ctz(left);
    D4 x;
    __builtin_memcpy(&x, job.stack + pix + n * g.MN, sizeof x);
    if (pix + kStackAhead < g.MN) __builtin_prefetch(job.stack + pix + kStackAhead + n * g.MN);
    // truncIndex, as a double.
    x = (x > -2147483649.0 && x < 2147483648.0) ? x : zero - 2147483648.0;
    const D4 q = __builtin_convertvector(__builtin_convertvector(x, I4), D4);
    D4 c = __builtin_convertvector(__builtin_convertvector(q * invM, I4), D4);
    D4 r = q - c * M;
    const D4 below = r < 0.0 ? one : zero, above = r >= M ? one : zero;
    c = c + (above - below);
    r = r + (below - above) * M;
    D4 lo = zero, hi = lastJ;
    if (c0 > 0) {
      const D4 first = (static_cast<double>(c0) + hc) - c;
      lo = first > lo ? first : lo;
    }
    if (c1 < g.N) {
      const D4 last = (static_cast<double>(c1) - 1.0 + hc) - c;
      hi = last < hi ? last : hi;
    }
    const D4 first = (c - hc) + lo, last = (c - hc) + hi;
    const D4 inside = (r - hr >= 0.0 && r + hr < M && first >= 0.0 && last < N) ? one : zero;
    const D4 a = (inside > 0.0 && last < split)     ? (r - hr) + first * P
                 : (inside > 0.0 && first >= split) ? (-2.0 - (r - hr)) - first * M
                                                     : zero + kClamped;
    __builtin_memcpy(qr[n], &r, sizeof r);
    __builtin_memcpy(qc[n], &c, sizeof c);
    __builtin_memcpy(jLo[n], &lo, sizeof lo);
    __builtin_memcpy(jHi[n], &hi, sizeof hi);
    __builtin_memcpy(at[n], &a, sizeof a);
  }
  const double* images = job.samples + job.firstKernel * g.MN;
  for (int k = 0; k < 4; ++k) {
    const double x = images[pix + k];
    for (uint32_t left = rank[k]; left != 0; left &= left - 1) {
      const int n = __builtin_ctz(left);
      const int64_t first = static_cast<int64_t>(jLo[n][k]), last = static_cast<int64_t>(jHi[n][k]);
      const double* wn = job.wt + n * g.Er * g.Ec;
      if (at[n][k] >= 0.0)
        addWindowColumns<kRows>(job, job.padded + static_cast<int64_t>(at[n][k]), job.paddedStride, wn, first, last, x);
      else if (at[n][k] <= -2.0)
        addWindowColumns<kRows>(job, job.target + (-2 - static_cast<int64_t>(at[n][k])), g.M, wn, first, last, x);
      else
        scatterSingleWindow<kRows>(job, Position{static_cast<int64_t>(qr[n][k]), static_cast<int64_t>(qc[n][k])},
                                   first, last, wn, x);
    }
  }
}

// The least and greatest truncated stack value of pixel column pc over all
// ranks, range[0] and range[1].
inline void computeColumnRange(const Geometry& g, const double* stack, int64_t pc, int32_t range[2]) {
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  for (int64_t n = 0; n < g.L; ++n) {
    const double* v = stack + n * g.MN + pc * g.M;
    int64_t r = 0;
    if constexpr (kMaxWidth >= 4) {
      // Four rows at a time; truncIndex as a double, then the least and
      // greatest of each lane.
      typedef double D4 __attribute__((vector_size(32)));
      typedef int32_t I4 __attribute__((vector_size(16)));
      const D4 zero = {0, 0, 0, 0};
      D4 least = zero + static_cast<double>(lo), greatest = zero + static_cast<double>(hi);
      for (; r + 4 <= g.M; r += 4) {
        D4 x;
        __builtin_memcpy(&x, v + r, sizeof x);
        x = (x > -2147483649.0 && x < 2147483648.0) ? x : zero - 2147483648.0;
        const D4 q = __builtin_convertvector(__builtin_convertvector(x, I4), D4);
        least = q < least ? q : least;
        greatest = q > greatest ? q : greatest;
      }
      for (int k = 0; k < 4; ++k) {
        lo = static_cast<int32_t>(least[k]) < lo ? static_cast<int32_t>(least[k]) : lo;
        hi = static_cast<int32_t>(greatest[k]) > hi ? static_cast<int32_t>(greatest[k]) : hi;
      }
    }
    for (; r < g.M; ++r) {
      const int32_t q = truncIndex(v[r]);
      lo = q < lo ? q : lo;
      hi = q > hi ? q : hi;
    }
  }
  range[0] = lo;
  range[1] = hi;
}

// The range of pixel column pc from the table, where each pair is one
// 64-bit word written whole; where no thread has filled it yet (least above
// greatest, which no column has), computed here, to the same values, so
// that no thread waits for another to fill the table.
inline void columnRange(const Job& job, int64_t pc, int32_t range[2]) {
  int64_t* table = reinterpret_cast<int64_t*>(job.columnQ);
  int64_t pair = __atomic_load_n(table + pc, __ATOMIC_RELAXED);
  __builtin_memcpy(range, &pair, sizeof pair);
  if (range[0] <= range[1]) return;
  computeColumnRange(job.g, job.stack, pc, range);
  // Kept for the runs and bands still to come (a call on one thread fills
  // no table ahead).
  __builtin_memcpy(&pair, range, sizeof pair);
  __atomic_store_n(table + pc, pair, __ATOMIC_RELAXED);
}

// kSingle: one kernel with window-column weights (scatterSingleWindow, of
// kRows rows if kRows > 0); otherwise NB kernels with tap-major weights
// (scatterWindow).
template <int NB, bool kSingle = false, int kRows = 0>
void scatterColumnsRange(const Job& job, int32_t c0, int32_t c1, int32_t* cols) {
  const Geometry& g = job.g;
  const int64_t qLo = c0 == 0 ? INT64_MIN : (int64_t{c0} - g.hc) * g.M;
  const int64_t qHi = c1 == g.N ? INT64_MAX : (int64_t{c1} + g.hc) * g.M - 1;
  const int32_t qLo32 = clampToInt32(qLo), qHi32 = clampToInt32(qHi);
  const double invM = 1.0 / g.M;
  const int64_t rankStride = g.Er * g.Ec * job.wtStride;
  const double* images = job.samples + job.firstKernel * g.MN;
  double lanes[NB];
  // Rank n of pixel pix, whose truncated value q lies in the band; x holds
  // the pixel's NB input values.
  auto applyRank = [&](int64_t n, int32_t q, const Pack<NB>& x) {
    const Position p = decode(q, g.M, invM);
    int64_t jLo = 0, jHi = g.Ec - 1;
    if (c0 > 0 && c0 - p.qc + g.hc > jLo) jLo = c0 - p.qc + g.hc;
    if (c1 < g.N && c1 - 1 - p.qc + g.hc < jHi) jHi = c1 - 1 - p.qc + g.hc;
    if constexpr (kSingle)
      scatterSingleWindow<kRows>(job, p, jLo, jHi, job.wt + n * g.Er * g.Ec, x.head);
    else
      scatterWindow<NB>(job, p, jLo, jHi, job.wt + n * rankStride, x, cols);
  };
  auto loadInputs = [&](int64_t pix, Pack<NB>& x) {
    for (int l = 0; l < NB; ++l) lanes[l] = images[pix + l * g.MN];
    x.load(lanes);
  };
  // Every term lands in a band over every column: no column to skip.
  const bool everyColumn = c0 == 0 && c1 == g.N;
  for (int64_t pc = 0; pc < g.N; ++pc) {
    // No pixel of this column reaches [c0, c1): skip it whole.
    if (!everyColumn) {
      int32_t range[2];
      columnRange(job, pc, range);
      if (range[1] < qLo || range[0] > qHi) continue;
    }
    int64_t pix = pc * g.M;
    const int64_t end = pix + g.M;
    if constexpr (kSingle && kMaxWidth >= 4) {
      if (g.L <= kMaxQuadRanks)
        for (; pix + 4 <= end; pix += 4) scatterSingleQuad<kRows>(job, pix, c0, c1, qLo32, qHi32, invM);
    }
    if (g.L <= kMaxMaskedRanks) {
      for (; pix + 4 <= end; pix += 4) {
        uint32_t rank[4];
        if (ranksInBand(g, job.stack, pix, qLo32, qHi32, rank) == 0) continue;
        for (int k = 0; k < 4; ++k) {
          if (rank[k] == 0) continue;
          Pack<NB> x;
          loadInputs(pix + k, x);
          for (uint32_t left = rank[k]; left != 0; left &= left - 1) {
            const int n = __builtin_ctz(left);
            applyRank(n, truncIndex(job.stack[pix + k + n * g.MN]), x);
          }
        }
      }
    }
    for (; pix < end; ++pix) {
      bool loaded = false;
      Pack<NB> x;
      for (int64_t n = 0; n < g.L; ++n) {
        const int32_t q = truncIndex(job.stack[pix + n * g.MN]);
        if (q < qLo || q > qHi) continue;
        if (!loaded) {
          loadInputs(pix, x);
          loaded = true;
        }
        applyRank(n, q, x);
      }
    }
  }
}

template <int NB, bool kSingle = false, int kRows = 0>
void scatterBands(const Job& job, int32_t c0, int32_t c1, int32_t* scratch) {
  // Bands of columns whose rows fit a 2 MiB cache, one after the other:
  // terms landing in different bands never meet, so this keeps every
  // element's order. Each band scans again the pixel columns whose stacks
  // reach it, so narrower bands (256 KiB) lost more in those scans than they
  // gained in cache hits.
  const int64_t rowBytes = int64_t{job.g.M} * job.targetStride * 8;
  int64_t band = (int64_t{2} << 20) / (rowBytes > 0 ? rowBytes : 1);
  if (band < 4) band = 4;
  for (int64_t b0 = c0; b0 < c1; b0 += band)
    scatterColumnsRange<NB, kSingle, kRows>(job, static_cast<int32_t>(b0), static_cast<int32_t>(b0 + band < c1 ? b0 + band : c1),
                            scratch);
}

void scatterColumnsImpl(const Job& job, int32_t c0, int32_t c1, int32_t* scratch) {
  switch (job.kernels) {
    case 1: scatterBands<1>(job, c0, c1, scratch); break;
    case 2: scatterBands<2>(job, c0, c1, scratch); break;
    case 3: scatterBands<3>(job, c0, c1, scratch); break;
    case 4: scatterBands<4>(job, c0, c1, scratch); break;
    case 5: scatterBands<5>(job, c0, c1, scratch); break;
    case 6: scatterBands<6>(job, c0, c1, scratch); break;
    case 7: scatterBands<7>(job, c0, c1, scratch); break;
    default: scatterBands<8>(job, c0, c1, scratch); break;
  }
}

void scatterSingleColumnsImpl(const Job& job, int32_t c0, int32_t c1, int32_t* scratch) {
  switch (job.g.Er) {
    case 3: scatterBands<1, true, 3>(job, c0, c1, scratch); break;
    case 5: scatterBands<1, true, 5>(job, c0, c1, scratch); break;
    case 7: scatterBands<1, true, 7>(job, c0, c1, scratch); break;
    case 9: scatterBands<1, true, 9>(job, c0, c1, scratch); break;
    default: scatterBands<1, true, 0>(job, c0, c1, scratch); break;
  }
}

void columnQRangesImpl(const Geometry& g, const double* stack, int32_t* table, int64_t pc0, int64_t pc1) {
  for (int64_t pc = pc0; pc < pc1; ++pc) {
    int32_t range[2];
    computeColumnRange(g, stack, pc, range);
    int64_t pair;
    __builtin_memcpy(&pair, range, sizeof pair);
    __atomic_store_n(reinterpret_cast<int64_t*>(table) + pc, pair, __ATOMIC_RELAXED);
  }
}
