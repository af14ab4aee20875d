// The planner of the block matching and 3-D filtering: the colour transform,
// then each stage over the reference grid, which is cut into rectangles of
// references so wide that the blocks two rectangles of one colour (row and
// column parity) can reach never meet. The four colours run one after the
// other, the rectangles of a colour on any thread, each adding its groups to
// the sums alone; so every pixel's terms come in one order (colour,
// rectangle, reference, block) whatever the threads, and a tile of a larger
// image (Bm3dFrame) gives the larger image's order too.
#include "bm3d/bm3d_denoise.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <limits>
#include <vector>

#include "bm3d/bm3d_constants.h"
#include "runtime/dispatch_record.h"
#include "runtime/parallel.h"
#include "runtime/simd_level.h"

namespace nlstack {

const bm3dkernels::KernelSet& bm3dKernelsFor(SimdLevel level) {
#if defined(__x86_64__)
  switch (level) {
    case SimdLevel::Avx512: return bm3dkernels::avx512::kernels;
    case SimdLevel::Avx2: return bm3dkernels::avx2::kernels;
    case SimdLevel::Portable: break;
  }
#else
  (void)level;  // only x86-64 builds have vector kernels
#endif
  return bm3dkernels::portable::kernels;
}

const bm3dkernels::KernelSet* testBm3dKernels = nullptr;

namespace bm3dkernels {
int64_t groupScratchDoubles(int32_t block, int32_t groupSize) {
  const int64_t P = int64_t{block} * block;
  return (2 * int64_t{groupSize} + 3) * P;
}
}  // namespace bm3dkernels

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An array every element of which the caller writes (on the threads): no
// serial zero fill first, which at 2048 x 2048 costs as much as a phase.
template <typename T>
struct Buffer {
  std::unique_ptr<T[]> values;
  explicit Buffer(int64_t count) : values(new T[static_cast<std::size_t>(count)]) {}
  T* data() { return values.get(); }
  const T* data() const { return values.get(); }
  T& operator[](int64_t i) { return values[i]; }
  const T& operator[](int64_t i) const { return values[i]; }
};

// Reference positions along one axis of the image: every step pixels of the
// larger image from its first, and its last block; as positions in the image
// (those whose block lies inside it) and their places in the larger image's grid.
struct Axis {
  std::vector<int32_t> position;
  std::vector<int64_t> index;
};

Axis referenceAxis(int64_t offset, int64_t whole, int32_t length, int32_t block, int32_t step) {
  Axis axis;
  const int64_t last = whole - block;
  int64_t count = last / step + 1;
  auto add = [&](int64_t global, int64_t index) {
    const int64_t local = global - offset;
    if (local >= 0 && local <= length - block) {
      axis.position.push_back(static_cast<int32_t>(local));
      axis.index.push_back(index);
    }
  };
  for (int64_t g = 0; g < count; ++g) add(g * step, g);
  if (last % step != 0) add(last, count);
  return axis;
}

// A run of reference indices [begin, end) of one axis: one side of a rectangle.
struct Run {
  int32_t begin, end;
  int64_t rect;  // its rectangle's number along the axis
};

std::vector<Run> runsOf(const Axis& axis, int64_t width) {
  std::vector<Run> runs;
  for (int32_t i = 0; i < static_cast<int32_t>(axis.index.size()); ++i) {
    const int64_t rect = axis.index[i] / width;
    if (runs.empty() || runs.back().rect != rect) runs.push_back({i, i + 1, rect});
    else runs.back().end = i + 1;
  }
  return runs;
}

// One candidate of a reference's list, ranked by (distance, place in the
// scan: column shift outer, row shift inner).
struct Match {
  double distance;
  int32_t place;
  int32_t row, column;
};

bool ranksBefore(double distance, int32_t place, const Match& m) {
  return distance < m.distance || (distance == m.distance && place < m.place);
}

struct StageInput {
  const double* const* noisy;  // C planes, M x N
  const double* const* basic;  // C planes for the Wiener stage, else null
  const double* matching;      // M x N
};

// Blocks with no NaN or infinity in any plane: usable[r + c * (M - B + 1)],
// columns shared out over the threads (integer counts: any split, one result).
Buffer<uint8_t> usableBlocks(int threads, const std::vector<const double*>& planes, int32_t M, int32_t N,
                             int32_t B) {
  const int32_t Mb = M - B + 1, Nb = N - B + 1;
  Buffer<uint8_t> bad(int64_t{M} * N);
  Buffer<int32_t> down(int64_t{Mb} * N);
  parallelRanges(threads, N, [&](int64_t c0, int64_t c1) {
    for (int64_t i = c0 * M; i < c1 * M; ++i) {
      bool finite = true;
      for (const double* plane : planes) finite = finite && std::isfinite(plane[i]);
      bad[i] = !finite;
    }
    for (int64_t c = c0; c < c1; ++c)
      for (int32_t r = 0; r < Mb; ++r) {
        int32_t s = 0;
        for (int32_t i = 0; i < B; ++i) s += bad[r + i + c * M];
        down[r + c * Mb] = s;
      }
  });
  Buffer<uint8_t> usable(int64_t{Mb} * Nb);
  parallelRanges(threads, Nb, [&](int64_t c0, int64_t c1) {
    for (int64_t c = c0; c < c1; ++c)
      for (int32_t r = 0; r < Mb; ++r) {
        int32_t s = 0;
        for (int32_t j = 0; j < B; ++j) s += down[r + (c + j) * Mb];
        usable[r + c * Mb] = s == 0;
      }
  });
  return usable;
}

// What one thread holds for a rectangle of references (counts of elements).
struct RectSizes {
  int64_t width;  // references a side
  int64_t references, distanceScratch, distances, matches, transforms;
};

RectSizes rectSizes(const Bm3dStage& s) {
  RectSizes z;
  const int64_t B = s.block, ws = s.searchRadius;
  // Two rectangles of a colour lie a rectangle apart: wider than a group reaches.
  z.width = (2 * ws + B + s.step - 1) / s.step;
  z.references = z.width * z.width;
  const int64_t span = s.step * z.width + B + 1;
  z.distanceScratch = bm3dkernels::rectScratchDoubles(static_cast<int32_t>(z.width), static_cast<int32_t>(span),
                                                      static_cast<int32_t>(span));
  z.distances = z.references * bm3dkernels::shiftStride(s.searchRadius);
  z.matches = z.references * (s.groupSize > 1 ? s.groupSize - 1 : 1);
  const int64_t reach = s.step * z.width + 2 * ws + B + 1;
  z.transforms = 2 * reach * reach * B;
  return z;
}

// Runs one stage: out (C planes) = the aggregated estimate, or the noisy
// value where no usable group reached.
void runStage(const bm3dkernels::KernelSet& kernels, int threads, const StageInput& in, int32_t M, int32_t N,
              int32_t C, const Bm3dStage& s, const double* sigmas, bool wiener, const Bm3dFrame& frame,
              const std::vector<double*>& out) {
  using namespace bm3dkernels;
  const int32_t B = s.block, ws = s.searchRadius, K = s.groupSize;
  const int32_t stride = shiftStride(ws), words = shiftWords(ws);
  // The matching plane with NaN around it.
  const int64_t top = ws, ld = int64_t{M} + 2 * ws + 8 + B;
  const int64_t Np = int64_t{N} + 2 * ws;
  Buffer<double> padded(ld * Np);
  parallelRanges(threads, Np, [&](int64_t e0, int64_t e1) {
    for (int64_t e = e0; e < e1; ++e) {
      double* to = padded.data() + e * ld;
      const int64_t c = e - ws;
      for (int64_t i = 0; i < ld; ++i)
        to[i] = c >= 0 && c < N && i >= top && i < top + M ? in.matching[(i - top) + c * M] : kNaN;
    }
  });
  const MatchJob match{padded.data() + top + int64_t{ws} * ld, ld, B, ws};

  std::vector<const double*> checked(in.noisy, in.noisy + C);
  if (wiener) checked.insert(checked.end(), in.basic, in.basic + C);
  checked.push_back(in.matching);
  const Buffer<uint8_t> usable = usableBlocks(threads, checked, M, N, B);
  const int32_t Mb = M - B + 1;

  const Axis rowsAxis = referenceAxis(frame.row, frame.rows, M, B, s.step);
  const Axis colsAxis = referenceAxis(frame.column, frame.columns, N, B, s.step);
  const int64_t width = rectSizes(s).width;
  const std::vector<Run> rowRuns = runsOf(rowsAxis, width), colRuns = runsOf(colsAxis, width);

  const std::vector<double> dct = dctMatrix(B), dctT = transposed(dct, B), window = kaiserWindow(B);
  std::vector<double> shrink(static_cast<std::size_t>(C) * 8);
  for (int32_t ch = 0; ch < C; ++ch)
    for (int32_t e = 0; e < 8; ++e) {
      const double n = static_cast<double>(int32_t{1} << e);
      shrink[ch * 8 + e] = wiener ? n * (sigmas[ch] * sigmas[ch]) : (s.lambda * sigmas[ch]) * std::sqrt(n);
    }
  Buffer<double> sums(2 * int64_t{C} * M * N);
  parallelRanges(threads, 2 * int64_t{C} * N, [&](int64_t c0, int64_t c1) {
    std::fill(sums.data() + c0 * M, sums.data() + c1 * M, 0.0);
  });
  std::vector<double*> num(C), den(C);
  for (int32_t ch = 0; ch < C; ++ch) {
    num[ch] = sums.data() + int64_t{ch} * M * N;
    den[ch] = sums.data() + (int64_t{C} + ch) * M * N;
  }
  const FilterJob filter{B, C, M, in.noisy, wiener ? in.basic : nullptr, num.data(), den.data(),
                         dct.data(), dctT.data(), window.data(), shrink.data()};
  const double limit = s.threshold * static_cast<double>(B * B);

  auto doRect = [&](const Run& rr, const Run& cr, std::vector<double>& V, std::vector<double>& D,
                    std::vector<Match>& lists, std::vector<int32_t>& counts, std::vector<int32_t>& rows,
                    std::vector<int32_t>& cols, std::vector<double>& scratch, std::vector<double>& bounds,
                    std::vector<uint64_t>& hits, std::vector<double>& transforms) {
    const int32_t hr = rr.end - rr.begin, wr = cr.end - cr.begin;
    const int32_t* refCols = colsAxis.position.data() + cr.begin;
    const int32_t capacity = K - 1;
    for (int32_t a = 0; a < hr * wr; ++a) counts[a] = 0;
    const int32_t* refRows = rowsAxis.position.data() + rr.begin;
    // The columns nearest the reference first: the best matches usually lie
    // there, so the lists fill with them and few later candidates get in.
    for (int32_t e = 0; e <= 2 * ws && capacity > 0; ++e) {
      const int32_t dc = e % 2 == 0 ? e / 2 : -(e + 1) / 2;
      // A candidate can join only below the list's worst once it is full.
      for (int32_t a = 0; a < hr * wr; ++a) {
        const double worst = lists[int64_t{a} * capacity + capacity - 1].distance;
        bounds[a] = counts[a] == capacity && worst < limit ? worst : limit;
      }
      kernels.rectDistances(match, refRows, hr, refCols, wr, dc, V.data(), D.data(), bounds.data(), hits.data());
      for (int32_t k = 0; k < wr; ++k)
        for (int32_t i = 0; i < hr; ++i) {
          const int32_t a = k * hr + i;
          const int32_t r = refRows[i], c = refCols[k];
          Match* list = lists.data() + int64_t{a} * capacity;
          int32_t& count = counts[a];
          const double* d = D.data() + int64_t{a} * stride;
          auto consider = [&](int32_t t) {
            const double distance = d[t];
            if (t > 2 * ws || !(distance <= limit) || (t == ws && dc == 0)) return;
            const int32_t place = (dc + ws) * (2 * ws + 1) + t;
            if (count == capacity && !ranksBefore(distance, place, list[capacity - 1])) return;
            const int32_t qr = r + t - ws, qc = c + dc;
            if (!usable[qr + int64_t{qc} * Mb]) return;
            int32_t at = count < capacity ? count++ : capacity - 1;
            while (at > 0 && ranksBefore(distance, place, list[at - 1])) {
              list[at] = list[at - 1];
              --at;
            }
            list[at] = {distance, place, qr, qc};
          };
          // Rows nearest the reference first too: down from it, then up.
          const uint64_t* h = hits.data() + int64_t{a} * words;
          for (int32_t w = ws / 64; w < words; ++w) {
            uint64_t bitsLeft = h[w];
            if (w == ws / 64) bitsLeft &= ~uint64_t{0} << (ws % 64);
            for (; bitsLeft != 0; bitsLeft &= bitsLeft - 1) consider(w * 64 + __builtin_ctzll(bitsLeft));
          }
          for (int32_t w = ws / 64; w >= 0; --w) {
            uint64_t bitsLeft = h[w];
            if (w == ws / 64) bitsLeft &= (uint64_t{1} << (ws % 64)) - 1;
            for (; bitsLeft != 0; bitsLeft &= ~(uint64_t{1} << (63 - __builtin_clzll(bitsLeft))))
              consider(w * 64 + 63 - __builtin_clzll(bitsLeft));
          }
        }
    }
    // The first transform pass of every block the rectangle's groups can
    // hold, channel by channel; then each group of the rectangle in order.
    const int32_t firstRow = rowsAxis.position[rr.begin], lastRow = rowsAxis.position[rr.end - 1];
    const int32_t firstCol = refCols[0], lastCol = refCols[wr - 1];
    const int32_t r0 = firstRow - ws > 0 ? firstRow - ws : 0;
    const int32_t r1 = (lastRow + ws < M - B ? lastRow + ws : M - B) + B;
    const int32_t c0 = firstCol - ws > 0 ? firstCol - ws : 0;
    const int32_t c1 = lastCol + ws < N - B ? lastCol + ws : N - B;
    for (int32_t ch = 0; ch < C; ++ch) {
      kernels.rowTransforms(in.noisy[ch], M, B, dct.data(), r0, r1 - r0, c0, c1 - c0 + 1, transforms.data());
      if (wiener)
        kernels.rowTransforms(in.basic[ch], M, B, dct.data(), r0, r1 - r0, c0, c1 - c0 + 1,
                              transforms.data() + transforms.size() / 2);
      const RowTransforms rt{transforms.data(), wiener ? transforms.data() + transforms.size() / 2 : nullptr, r0, c0,
                             r1 - r0};
      for (int32_t k = 0; k < wr; ++k)
        for (int32_t i = 0; i < hr; ++i) {
          const int32_t r = rowsAxis.position[rr.begin + i], c = refCols[k];
          if (!usable[r + int64_t{c} * Mb]) continue;
          const int32_t found = 1 + counts[k * hr + i];
          int32_t n = 1;
          while (n * 2 <= found) n *= 2;
          rows[0] = r;
          cols[0] = c;
          const Match* list = lists.data() + int64_t{k * hr + i} * capacity;
          for (int32_t m = 1; m < n; ++m) {
            rows[m] = list[m - 1].row;
            cols[m] = list[m - 1].column;
          }
          kernels.filterGroup(filter, ch, rt, rows.data(), cols.data(), n, scratch.data());
        }
    }
  };

  for (int colour = 0; colour < 4; ++colour) {
    std::vector<std::pair<int32_t, int32_t>> rects;  // (row run, column run)
    for (int32_t b = 0; b < static_cast<int32_t>(colRuns.size()); ++b)
      for (int32_t a = 0; a < static_cast<int32_t>(rowRuns.size()); ++a)
        if (rowRuns[a].rect % 2 == colour % 2 && colRuns[b].rect % 2 == colour / 2) rects.push_back({a, b});
    parallelRanges(threads, static_cast<int64_t>(rects.size()), [&](int64_t begin, int64_t end) {
      const RectSizes z = rectSizes(s);
      std::vector<double> V(static_cast<std::size_t>(z.distanceScratch)), D(static_cast<std::size_t>(z.distances));
      std::vector<Match> lists(static_cast<std::size_t>(z.matches));
      std::vector<int32_t> counts(static_cast<std::size_t>(z.references)), rows(K), cols(K);
      std::vector<double> scratch(static_cast<std::size_t>(groupScratchDoubles(B, K))), bounds(z.references);
      std::vector<uint64_t> hits(static_cast<std::size_t>(z.references * words));
      std::vector<double> transforms(static_cast<std::size_t>(z.transforms));
      for (int64_t t = begin; t < end; ++t)
        doRect(rowRuns[rects[t].first], colRuns[rects[t].second], V, D, lists, counts, rows, cols, scratch, bounds,
               hits, transforms);
    });
  }
  parallelRanges(threads, N, [&](int64_t c0, int64_t c1) {
    for (int32_t ch = 0; ch < C; ++ch)
      for (int64_t i = c0 * M; i < c1 * M; ++i)
        out[ch][i] = den[ch][i] > 0.0 ? num[ch][i] / den[ch][i] : in.noisy[ch][i];
  });
}

// The matching plane: the opponent luminance (C = 3), else the channels' mean.
void matchingPlane(int threads, const std::vector<double*>& planes, int32_t C, bool opponent, int32_t M, int32_t N,
                   double* g) {
  parallelRanges(threads, N, [&](int64_t c0, int64_t c1) {
    for (int64_t i = c0 * M; i < c1 * M; ++i) {
      double s = planes[0][i];
      if (!opponent) {
        for (int32_t ch = 1; ch < C; ++ch) s = s + planes[ch][i];
        s = s / C;
      }
      g[i] = s;
    }
  });
}

}  // namespace

int64_t bm3dThreadScratchBytes(const Bm3dStage& s) {
  const RectSizes z = rectSizes(s);
  return (z.distanceScratch + z.distances + z.transforms + z.references * 2 + bm3dkernels::groupScratchDoubles(
              s.block, s.groupSize)) * 8 + z.matches * int64_t{sizeof(Match)} + z.references * 4;
}

void bm3dDenoiseWith(const bm3dkernels::KernelSet& kernels, const double* image, int32_t M0, int32_t N0, int32_t C,
                     const Bm3dParameters& p, const Bm3dFrame& frame0, double* out) {
  recordDispatch(DispatchSite::Bm3d, kernels.level);
  // An image smaller than a block is extended by mirroring to one block.
  const int32_t Bmax = p.wienerStage && p.wiener.block > p.hard.block ? p.wiener.block : p.hard.block;
  const int32_t M = M0 < Bmax ? Bmax : M0, N = N0 < Bmax ? Bmax : N0;
  Bm3dFrame frame = frame0;
  if (M != M0 || N != N0) frame = {0, 0, M, N};
  const int64_t MN = int64_t{M} * N;
  auto mirrored = [](int32_t t, int32_t n) {
    const int32_t u = t % (2 * n);
    return u < n ? u : 2 * n - 1 - u;
  };
  Buffer<double> planes(3 * C * MN + MN);
  std::vector<double*> x(C), basic(C), result(C);
  for (int32_t ch = 0; ch < C; ++ch) {
    x[ch] = planes.data() + ch * MN;
    basic[ch] = planes.data() + (C + ch) * MN;
    result[ch] = planes.data() + (2 * C + ch) * MN;
  }
  double* g = planes.data() + 3 * C * MN;
  const bool opponent = p.colour == Bm3dColour::Opponent && C == 3;
  // Threads for the whole call: references x candidates x block, and the groups' transforms.
  const auto stageWork = [&](const Bm3dStage& s) {
    const double refs = (static_cast<double>(M) / s.step + 1) * (static_cast<double>(N) / s.step + 1);
    const double window = (2.0 * s.searchRadius + 1) * (2.0 * s.searchRadius + 1);
    return refs * (window * s.block + s.groupSize * s.block * s.block * 8.0 * C);
  };
  const int threads = threadsForWork(stageWork(p.hard) + (p.wienerStage ? stageWork(p.wiener) : 0.0));
  parallelRanges(threads, N, [&](int64_t c0, int64_t c1) {
    for (int64_t c = c0; c < c1; ++c)
      for (int32_t r = 0; r < M; ++r) {
        const int64_t from = mirrored(r, M0) + int64_t{mirrored(static_cast<int32_t>(c), N0)} * M0, to = r + c * M;
        if (opponent) {
          const double R = image[from], G = image[from + int64_t{M0} * N0], Bl = image[from + 2 * int64_t{M0} * N0];
          opponentForward(R, G, Bl, &x[0][to], &x[1][to], &x[2][to]);
        } else {
          for (int32_t ch = 0; ch < C; ++ch) x[ch][to] = image[from + ch * int64_t{M0} * N0];
        }
      }
  });
  std::vector<double> sigmas(C, p.sigma);
  if (opponent) opponentSigmas(p.sigma, sigmas.data());

  matchingPlane(threads, x, C, opponent, M, N, g);
  std::vector<const double*> noisy(x.begin(), x.end());
  const StageInput hardInput{noisy.data(), nullptr, g};
  runStage(kernels, threads, hardInput, M, N, C, p.hard, sigmas.data(), false, frame, p.wienerStage ? basic : result);
  if (p.wienerStage) {
    matchingPlane(threads, basic, C, opponent, M, N, g);
    std::vector<const double*> basicIn(basic.begin(), basic.end());
    const StageInput wienerInput{noisy.data(), basicIn.data(), g};
    runStage(kernels, threads, wienerInput, M, N, C, p.wiener, sigmas.data(), true, frame, result);
  }
  const int64_t MN0 = int64_t{M0} * N0;
  parallelRanges(threads, N0, [&](int64_t c0, int64_t c1) {
    for (int64_t c = c0; c < c1; ++c)
      for (int32_t r = 0; r < M0; ++r) {
        const int64_t from = r + c * M, to = r + c * M0;
        if (opponent) {
          opponentInverse(result[0][from], result[1][from], result[2][from], &out[to], &out[to + MN0],
                          &out[to + 2 * MN0]);
        } else {
          for (int32_t ch = 0; ch < C; ++ch) out[to + ch * MN0] = result[ch][from];
        }
      }
  });
}

void bm3dDenoise(const double* image, int32_t M, int32_t N, int32_t C, const Bm3dParameters& p,
                 const Bm3dFrame& frame, double* out) {
  const bm3dkernels::KernelSet& kernels =
      testBm3dKernels != nullptr ? *testBm3dKernels : bm3dKernelsFor(activeSimdLevel());
  bm3dDenoiseWith(kernels, image, M, N, C, p, frame, out);
}

}  // namespace nlstack
