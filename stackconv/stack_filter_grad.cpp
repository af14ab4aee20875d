// Filter gradient on NLSTACK_THREADS threads, band of pixels after band,
// each in two phases. First, split by pixels, every pixel's stack values are
// decoded once into where its window of each rank starts in a copy of the
// image whose border is repeated, so that no window needs a clamped copy of
// its own. Then the Kl*B sums, cut into units (a few vectors of window rows,
// in a few window columns, for a few kernels, of one rank or two; see
// stack_filter_grad_kernels.h), are taken by threads in runs of consecutive
// units; the thread running a run walks the band's pixels in ascending order
// and adds each pixel's term to that run's sums, which carry over into the
// next band, so no sum is ever split or reordered and the result is the same
// for every thread count and band size. Decoding once per call rather than
// once per run is what lets the threads share the work: before, each run
// decoded every pixel again.
//
// Scratch: the units' running sums (Kl*B doubles plus the lanes that vectors
// and column groups moved back inside the window share, under 4*Kl*B, each
// unit's rounded up to whole cache lines), the padded image ((M + 2*hr) x
// (N + 4*hc) doubles) and the window starts of one band (one 32-bit offset
// per pixel and rank: half the size of the band's stack). For the 256 x 256,
// 7 x 7 x 9 workload, one band: 32 KB of sums, 0.56 MB of padded image and
// 2.4 MB of window starts, against a 28 KB output (B = 8); at 2048^2, 5.8 MB
// of window starts where a table for every pixel would take 151 MB. A call
// whose window is larger than 1024 samples, or whose padded image has 2^31
// elements or more, runs the literal loops instead. Nothing is transposed: y
// is read as it comes, one element per pixel and kernel.
#include "stackconv/stack_filter_grad.h"

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include "runtime/dispatch_record.h"
#include "runtime/parallel.h"
#include "runtime/simd_level.h"
#include "stackconv/stack_convolve_plan.h"

namespace nlstack {
namespace {

using gradkernels::Geometry;
using gradkernels::KernelSet;
using gradkernels::Unit;

constexpr int64_t kMaxFastWindow = 1024;
// Work items per thread in both phases, taken in turn as threads finish: on
// a shared machine a thread whose core is busy with other work may run at a
// fraction of the others' speed, and fine items keep it from holding up the
// call.
constexpr int64_t kItemsPerThread = 8;
// Most bytes of y and window starts a band of pixels reads (see
// stackFilterGradWith): half the 32 MB L3 of the machine the figures come
// from, which the threads' units share. W-filtergrad's 256 x 256 (100 bytes
// a pixel for B = 8 and 9 ranks) is one band; 2048^2 is 26.
constexpr int64_t kBandBytes = int64_t{16} << 20;

// Columns [c0, c1) of the padded image: padded(i, j) = image(clamp(i - hr),
// clamp(j - 2*hc)).
void padColumns(const Geometry& g, int64_t Mp, const double* image, int64_t c0, int64_t c1, double* padded) {
  for (int64_t j = c0; j < c1; ++j) {
    const int64_t c = j - 2 * int64_t{g.hc};
    const double* column = image + (c < 0 ? 0 : (c >= g.N ? g.N - 1 : c)) * g.M;
    double* to = padded + j * Mp;
    for (int64_t i = 0; i < g.hr; ++i) to[i] = column[0];
    for (int64_t i = 0; i < g.M; ++i) to[g.hr + i] = column[i];
    for (int64_t i = 0; i < g.hr; ++i) to[g.hr + g.M + i] = column[g.M - 1];
  }
}

// Vectors of W rows covering a window column: vector k starts at row k*W,
// moved back to Er-W when it would run past the window.
struct RowChunk {
  int32_t V;
  int32_t rowStart[3], rowOwnedFrom[3];
};

std::vector<RowChunk> rowChunks(int64_t Er, int32_t W) {
  const int64_t vectors = (Er + W - 1) / W;
  // Up to three vectors in one chunk, else chunks of two.
  const int64_t perChunk = vectors <= 3 ? vectors : 2;
  std::vector<RowChunk> chunks;
  for (int64_t k0 = 0; k0 < vectors; k0 += perChunk) {
    RowChunk c{};
    c.V = static_cast<int32_t>(vectors - k0 < perChunk ? vectors - k0 : perChunk);
    for (int32_t v = 0; v < c.V; ++v) {
      const int64_t nominal = (k0 + v) * W;
      c.rowStart[v] = static_cast<int32_t>(nominal + W <= Er ? nominal : Er - W);
      c.rowOwnedFrom[v] = static_cast<int32_t>(nominal);
    }
    chunks.push_back(c);
  }
  return chunks;
}

// Every unit, rank by rank (a run of units then reads the window starts of
// few ranks) and inside a rank by window column (and touches few columns).
std::vector<Unit> planUnits(const Geometry& g, int32_t maxWidth) {
  int32_t W = 1;
  while (W * 2 <= maxWidth && W * 2 <= g.Er) W *= 2;
  const std::vector<RowChunk> chunks = rowChunks(g.Er, W);
  std::vector<Unit> units;
  int64_t offset = 0;
  for (int32_t n = 0; n < g.L; ++n) {
    const std::size_t rankBegin = units.size();
    for (const RowChunk& c : chunks) {
      const int32_t maxKernels = c.V == 3 ? 2 : 4;
      for (int32_t b0 = 0; b0 < g.B;) {
        const int32_t left = g.B - b0;
        const int32_t Bb = left >= maxKernels ? maxKernels : (left >= 2 ? 2 : 1);
        int32_t Jb = 4;
        while (Jb > 1 && (c.V * Jb * Bb > 8 || Jb > g.Ec)) Jb /= 2;
        for (int64_t j0 = 0; j0 < g.Ec; j0 += Jb) {
          Unit u{};
          u.n = n;
          u.jStart = static_cast<int32_t>(j0 + Jb <= g.Ec ? j0 : g.Ec - Jb);
          u.jOwnedFrom = static_cast<int32_t>(j0);
          for (int32_t v = 0; v < 3; ++v) {
            u.rowStart[v] = v < c.V ? c.rowStart[v] : 0;
            u.rowOwnedFrom[v] = v < c.V ? c.rowOwnedFrom[v] : 0;
          }
          u.b0 = b0;
          u.W = W;
          u.V = c.V;
          u.Jb = Jb;
          u.Bb = Bb;
          u.acc = offset;
          // Whole cache lines each: units on different threads store their
          // sums every tile and must not share a line.
          offset += (int64_t{c.V} * Jb * Bb * W + 7) / 8 * 8;
          units.push_back(u);
        }
        b0 += Bb;
      }
    }
    std::stable_sort(units.begin() + static_cast<std::ptrdiff_t>(rankBegin), units.end(),
                     [](const Unit& a, const Unit& b) { return a.jStart < b.jStart; });
  }
  return units;
}

// Units for many threads when the units of planUnits are too few to share
// out (B = 1, a small window): the columns of all ranks, in rank-major order,
// cut into as many runs as fill the threads evenly, each run one unit that
// may span two ranks. For W-filtergrad's B = 1, the 63 columns of two
// vectors become 30 units of 2 or 3 columns for 15 threads: 4 to 6 sums in
// flight, where units of one rank narrowed to a column hold 2 and wait on
// their additions.
std::vector<Unit> planSpreadUnits(const Geometry& g, int32_t maxWidth, int64_t threads) {
  int32_t W = 1;
  while (W * 2 <= maxWidth && W * 2 <= g.Er) W *= 2;
  const std::vector<RowChunk> chunks = rowChunks(g.Er, W);
  struct Group {
    RowChunk chunk;
    int32_t b0, Bb, maxColumns;
  };
  std::vector<Group> groups;
  for (const RowChunk& c : chunks) {
    const int32_t maxKernels = c.V == 3 ? 2 : 4;
    for (int32_t b0 = 0; b0 < g.B;) {
      const int32_t left = g.B - b0;
      const int32_t Bb = left >= maxKernels ? maxKernels : (left >= 2 ? 2 : 1);
      const int32_t perColumn = c.V * Bb;
      const int32_t maxColumns = Bb == 1 && c.V <= 2 ? gradkernels::kMaxUnitColumns : std::min(4, 8 / perColumn);
      groups.push_back(Group{c, b0, Bb, maxColumns});
      b0 += Bb;
    }
  }
  const int64_t columns = g.L * g.Ec;
  int64_t fewest = 0, sums = 0;
  for (const Group& gr : groups) {
    fewest += (columns + gr.maxColumns - 1) / gr.maxColumns;
    sums += columns * gr.chunk.V * gr.Bb;
  }
  // Units enough to fill whole rounds of the threads, at least two, so that
  // a thread slowed by other work holds up the call by at most a smaller
  // unit; shared out between the groups by their sums. (Spread only when
  // planUnits makes under 8 units per thread, so columns < 2^17 and these
  // products stay far inside 64 bits.)
  const int64_t rounds = std::max<int64_t>(2, (fewest + threads - 1) / threads);
  std::vector<Unit> units;
  int64_t offset = 0;
  for (const Group& gr : groups) {
    const int64_t bySums = (columns * gr.chunk.V * gr.Bb * rounds * threads + sums - 1) / sums;
    const int64_t count = std::min(columns, std::max((columns + gr.maxColumns - 1) / gr.maxColumns, bySums));
    for (int64_t k = 0; k < count; ++k) {
      const int64_t first = pieceBegin(k, count, columns), end = pieceBegin(k + 1, count, columns);
      Unit u{};
      u.n = static_cast<int32_t>(first / g.Ec);
      u.jStart = static_cast<int32_t>(first % g.Ec);
      u.jOwnedFrom = u.jStart;
      for (int32_t v = 0; v < 3; ++v) {
        u.rowStart[v] = v < gr.chunk.V ? gr.chunk.rowStart[v] : 0;
        u.rowOwnedFrom[v] = v < gr.chunk.V ? gr.chunk.rowOwnedFrom[v] : 0;
      }
      u.b0 = gr.b0;
      u.W = W;
      u.V = gr.chunk.V;
      u.Jb = static_cast<int32_t>(end - first);
      u.Bb = gr.Bb;
      u.acc = offset;
      offset += (int64_t{u.V} * u.Jb * u.Bb * W + 7) / 8 * 8;
      units.push_back(u);
    }
  }
  return units;
}

int64_t accumulatorDoubles(const std::vector<Unit>& units) {
  int64_t end = 0;
  for (const Unit& u : units) end = std::max(end, u.acc + int64_t{u.V} * u.Jb * u.Bb * u.W);
  return (end + 7) / 8 * 8;
}

}  // namespace

const gradkernels::KernelSet& gradKernelSetFor(SimdLevel level) {
#if defined(__x86_64__)
  switch (level) {
    case SimdLevel::Avx512: return gradkernels::avx512::kernels;
    case SimdLevel::Avx2: return gradkernels::avx2::kernels;
    case SimdLevel::Portable: break;
  }
#else
  (void)level;  // only x86-64 builds have vector kernels
#endif
  return gradkernels::portable::kernels;
}

void stackFilterGradWith(const KernelSet& kernels, const double* image, int32_t M, int32_t N, const double* images,
                         int32_t B, HalfSizes h, const double* stack, double* out) {
  const int64_t L = 2 * int64_t{h.hn} + 1;
  if (L <= 0 || h.hr < 0 || h.hc < 0) return;  // no taps
  if (M <= 0 || N <= 0 || B <= 0) return;      // no pixel or no kernel
  Geometry g{};
  g.M = M;
  g.N = N;
  g.B = B;
  g.hr = h.hr;
  g.hc = h.hc;
  g.MN = int64_t{M} * N;
  g.L = L;
  g.Er = 2 * int64_t{h.hr} + 1;
  g.Ec = 2 * int64_t{h.hc} + 1;
  g.Kl = g.Er * g.Ec * g.L;
  const int64_t Mp = g.M + 2 * int64_t{g.hr}, Np = g.N + 4 * int64_t{g.hc};
  // Window starts are 32-bit offsets into the padded image.
  if (g.Er * g.Ec > kMaxFastWindow || Mp * Np > INT32_MAX) {
    gradkernels::portable::literalFilterGrad(g, image, images, stack, out);
    return;
  }

  const int threads = threadsForWork(static_cast<double>(g.MN) * g.Kl * B);
  // Units of one rank when there are kItemsPerThread per thread to share
  // out, else units spread evenly over the threads, one item each.
  std::vector<Unit> units = planUnits(g, kernels.maxWidth);
  const bool spread = threads > 1 && static_cast<int64_t>(units.size()) < kItemsPerThread * int64_t{threads};
  if (spread) units = planSpreadUnits(g, kernels.maxWidth, threads);
  const int64_t parts = threads < static_cast<int64_t>(units.size()) ? threads : static_cast<int64_t>(units.size());

  // Bands of pixels, each decoded and then walked by every unit before the
  // next (the sums carried from band to band, so each still takes its
  // pixels in ascending order): a band's y and window starts stay in the
  // cache while all threads' units read them, where a table for the whole
  // image (151 MB at 2048^2, with 268 MB of y) came from memory once per
  // unit, and its fresh pages faulted on every call.
  const int64_t bandBytes = testGradBandBytes > 0 ? testGradBandBytes : kBandBytes;
  const int64_t bandPixels = std::max<int64_t>(1, bandBytes / (8 * int64_t{g.B} + 4 * g.L));
  const int64_t bands = (g.MN + bandPixels - 1) / bandPixels;
  constexpr int64_t tile = gradkernels::kTilePixels;
  const int64_t band = bands == 1 ? g.MN : ((g.MN + bands - 1) / bands + tile - 1) / tile * tile;
  const int64_t sums = accumulatorDoubles(units);
  std::unique_ptr<double[]> scratch(new (std::nothrow) double[static_cast<std::size_t>(sums + Mp * Np + 8)]);
  std::unique_ptr<int32_t[]> top(new (std::nothrow) int32_t[static_cast<std::size_t>(band * g.L)]);
  if (!scratch || !top) {
    gradkernels::portable::literalFilterGrad(g, image, images, stack, out);
    return;
  }
  double* acc = scratch.get() + (64 - reinterpret_cast<uintptr_t>(scratch.get()) % 64) % 64 / sizeof(double);
  for (int64_t i = 0; i < sums; ++i) acc[i] = 0.0;
  double* padded = acc + sums;

  recordDispatch(DispatchSite::FilterGrad, kernels.level);
  const int64_t unitCount = static_cast<int64_t>(units.size());
  // Work items taken in turn as threads finish: kItemsPerThread contiguous
  // runs of units per thread, or each spread unit alone. A unit's sums are
  // only ever touched by the thread running its item, so no result depends
  // on which thread that is.
  const int64_t items = parts == 1 ? 1 : (spread ? unitCount : std::min<int64_t>(kItemsPerThread * parts, unitCount));
  for (int64_t p0 = 0; p0 < g.MN; p0 += band) {
    const int64_t p1 = std::min(g.MN, p0 + band);
    // Phase 1, split by pixels (and, in the first band, padded columns): a
    // located window costs about as much as ten multiply-adds.
    const int64_t padColumnCount = p0 == 0 ? Np : 0;
    const int64_t locators =
        std::min<int64_t>(threads, threadsForWork(10.0 * static_cast<double>((p1 - p0) * g.L + padColumnCount * Mp)));
    const int64_t pieces = locators == 1 ? 1 : std::min<int64_t>(kItemsPerThread * locators, (p1 - p0 + 63) / 64);
    std::atomic<int64_t> nextPiece{0};
    parallelRanges(static_cast<int>(locators), locators, [&](int64_t firstPart, int64_t endPart) {
      for (int64_t part = firstPart; part < endPart; ++part)
        for (int64_t piece = nextPiece.fetch_add(1); piece < pieces; piece = nextPiece.fetch_add(1)) {
          padColumns(g, Mp, image, pieceBegin(piece, pieces, padColumnCount),
                     pieceBegin(piece + 1, pieces, padColumnCount), padded);
          const int64_t q0 = p0 + pieceBegin(piece, pieces, p1 - p0), q1 = p0 + pieceBegin(piece + 1, pieces, p1 - p0);
          for (int64_t n = 0; n < g.L; ++n)
            kernels.locateWindows(g, Mp, stack + n * g.MN + q0, q1 - q0, top.get() + n * band + (q0 - p0));
        }
    });

    // Phase 2: every unit over the band.
    const gradkernels::Job job{g, padded, Mp, p0, p1, top.get(), band, images, units.data(), acc, out};
    std::atomic<int64_t> nextItem{0};
    parallelRanges(static_cast<int>(parts), parts, [&](int64_t firstPart, int64_t endPart) {
      for (int64_t part = firstPart; part < endPart; ++part)
        for (int64_t item = nextItem.fetch_add(1); item < items; item = nextItem.fetch_add(1))
          kernels.runUnits(job, pieceBegin(item, items, unitCount), pieceBegin(item + 1, items, unitCount));
    });
  }
}

const gradkernels::KernelSet* testGradKernelSet = nullptr;
int64_t testGradBandBytes = 0;

void stackFilterGrad(const double* image, int32_t M, int32_t N, const double* images, int32_t B, HalfSizes h,
                     const double* stack, double* out) {
  const KernelSet& kernels = testGradKernelSet != nullptr ? *testGradKernelSet : gradKernelSetFor(activeSimdLevel());
  stackFilterGradWith(kernels, image, M, N, images, B, h, stack, out);
}

}  // namespace nlstack
