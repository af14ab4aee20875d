#include "matching/search_neighbours.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

#if defined(__linux__)
#endif

#include "matching/clamped_window_scan.h"
#include "matching/literal_scan_steps.h"
#include "matching/neighbour_kernels.h"
#include "runtime/dispatch_record.h"
#include "runtime/parallel.h"
#include "runtime/simd_level.h"

namespace nlstack {
namespace {

// One pixel's literal scan, leaving its entries in the distance row (and a
// copy of them in its column of `distances`, when asked for).
void scanPixel(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K, int32_t r,
               int32_t c, double* table, double* distanceRow, double* distances) {
  const int32_t pix = r + c * M;
  const double* own = patches + int64_t{P} * pix;
  double* slots = table + int64_t{K} * pix;
  for (int32_t s = 0; s < K; ++s) distanceRow[s] = kUnfilledDistance;
  // The radius is negated in 64 bits: -INT32_MIN does not fit 32.
  for (int64_t dr = -int64_t{ws}; dr <= ws; ++dr) {
    for (int64_t dc = -int64_t{ws}; dc <= ws; ++dc) {
      const int32_t rr = clampIndex(r + dr, M);
      const int32_t cc = clampIndex(c + dc, N);
      const int32_t cand = cc * M + rr;
      const double distance = patchDistance(patches + int64_t{P} * cand, own, P);
      // First fit: the first entry strictly above the distance takes it;
      // NaN and distances of 1e10 or more never qualify.
      for (int32_t s = 0; s < K; ++s) {
        if (distanceRow[s] > distance) {
          distanceRow[s] = distance;
          slots[s] = cand;
          break;
        }
      }
    }
  }
  if (distances != nullptr) std::copy(distanceRow, distanceRow + K, distances + int64_t{K} * pix);
}

void scanAllPixels(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K,
                   double* table, double* distanceRow, double* distances) {
  for (int32_t r = 0; r < M; ++r)
    for (int32_t c = 0; c < N; ++c) scanPixel(patches, P, M, N, ws, K, r, c, table, distanceRow, distances);
}

// elements[(c*(P-1) + e-1)*stride + r] = patches[P*(r + c*M) + e] for
// e >= 1: each column's P x M block transposed, in tiles of rows whose
// vectors stay in cache while every element run is written.
void regroupPatches(const double* patches, int64_t P, int32_t M, int32_t N, int64_t stride, double* elements,
                    int threads) {
  constexpr int64_t kTile = 16;
  const int64_t tilesPerColumn = (int64_t{M} + kTile - 1) / kTile;
  parallelRanges(threads, tilesPerColumn * N, [&](int64_t begin, int64_t end) {
    for (int64_t tile = begin; tile < end; ++tile) {
      const int64_t c = tile / tilesPerColumn;
      const int64_t first = tile % tilesPerColumn * kTile;
      const int64_t last = first + kTile < M ? first + kTile : M;
      const double* source = patches + P * c * M;
      double* target = elements + (P - 1) * stride * c;
      for (int64_t e = 1; e < P; ++e)
        for (int64_t r = first; r < last; ++r) target[(e - 1) * stride + r] = source[P * r + e];
    }
  });
}

// Row stride of the regrouped elements: M, or M padded to 4 modulo 8 doubles
// when that still fits in P*M per column. With M a multiple of a large power
// of two the element runs of a column would otherwise fall into the same few
// cache sets and evict each other.
int64_t elementStride(int64_t P, int32_t M) {
  const int64_t padded = M + (12 - M % 8) % 8;
  return (P - 1) * padded <= P * M ? padded : M;
}

// Distance steps of a search: pixels x candidates x patch length.
double searchSteps(int32_t M, int32_t N, int32_t ws, int32_t P) {
  const double side = ws < 0 ? 0.0 : 2.0 * ws + 1;
  return static_cast<double>(M) * N * side * side * (P > 0 ? P : 0);
}

// Runs run(part, item) for items [0, count) claimed in turn by up to
// `threads` threads; part (below min(threads, count)) names the claiming
// range, for per-thread scratch.
template <typename Run>
void claimInTurn(int threads, int64_t count, const Run& run) {
  const int64_t parts = threads < count ? threads : count;
  std::atomic<int64_t> next{0};
  parallelRanges(threads, parts, [&](int64_t begin, int64_t end) {
    for (int64_t part = begin; part < end; ++part)
      for (int64_t item = next.fetch_add(1); item < count; item = next.fetch_add(1)) run(part, item);
  });
}

// Rows a unit of work spans when there are enough of them: two AVX2 bands
// walked together keep their shared candidate runs in L2.
constexpr int64_t kStripRows = 8;

// On many threads the units are single bands when there are too few strips,
// cut into column pieces for at least kUnitsPerThread units per thread where
// the image is wide enough, and claimed in turn: equal shares of a few strips
// left threads idle while others took one more (the border bands, which
// permute or gather, cost more than the others). Every group is independent
// of every other, so the result does not depend on the cut or on which
// thread takes a unit. Part p gets slotScratch + p*slotBytes (when there is
// slot scratch: `threads` parts).
constexpr int64_t kUnitsPerThread = 4;
constexpr int64_t kLeastPieceColumns = 4;

void runKernel(const SearchKernels& kernels, const NeighbourSearchJob& job, int threads, char* slotScratch,
               int64_t slotBytes) {
  auto scratchOf = [&](int64_t part) { return slotScratch == nullptr ? nullptr : slotScratch + part * slotBytes; };
  recordDispatch(DispatchSite::GeneralSearch, kernels.level);
  const int32_t width = kernels.groupWidth;
  const int64_t bands = (int64_t{job.M} + width - 1) / width;
  const int64_t N = job.N;
  const int64_t wantedUnits = threads > 1 ? kUnitsPerThread * threads : 1;
  const int64_t fullStrip = width >= kStripRows ? 1 : kStripRows / width;
  const int64_t stripBands = (bands + fullStrip - 1) / fullStrip >= wantedUnits ? fullStrip : 1;
  const int64_t strips = (bands + stripBands - 1) / stripBands;
  const int64_t wanted = (wantedUnits + strips - 1) / strips;
  const int64_t widest = N / kLeastPieceColumns > 1 ? N / kLeastPieceColumns : 1;
  const int64_t pieces = wanted < widest ? wanted : widest;
  const int64_t units = strips * pieces;
  // A whole strip is walked column tile by column tile down its bands; a
  // piece band by band.
  auto runUnit = [&](char* scratch, int64_t unit) {
    const int64_t strip = unit / pieces, piece = unit % pieces;
    const int64_t first = strip * stripBands;
    const int64_t last = first + stripBands < bands ? first + stripBands : bands;
    if (pieces == 1) return kernels.groups(job, scratch, first * N, last * N);
    const int64_t c0 = piece * N / pieces, c1 = (piece + 1) * N / pieces;
    for (int64_t band = first; band < last; ++band) kernels.groups(job, scratch, band * N + c0, band * N + c1);
  };
  if (threads <= 1 || units == 1) {
    for (int64_t unit = 0; unit < units; ++unit) runUnit(scratchOf(0), unit);
    return;
  }
  claimInTurn(threads, units, [&](int64_t part, int64_t unit) { runUnit(scratchOf(part), unit); });
}

// The literal scan over pixel ranges, each thread with a distance row of
// its own (K doubles per thread, at most one per pixel).
void scanPixelsInParallel(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K,
                          double* table, double* distances, int threads) {
  parallelRanges(threads, int64_t{M} * N, [&](int64_t begin, int64_t end) {
    std::vector<double> row(static_cast<std::size_t>(K));
    for (int64_t pix = begin; pix < end; ++pix)
      scanPixel(patches, P, M, N, ws, K, static_cast<int32_t>(pix % M), static_cast<int32_t>(pix / M), table,
                row.data(), distances);
  });
}


// The general search of every pixel: mirrored (each distance once) where
// its scratch fits (scanMirroredWith), otherwise with the group kernels.
// Scratch: elements 1..P-1 regrouped by column, (P-1)*stride*N doubles with
// stride chosen so that this is at most P*MN, the size of the patch matrix
// (never more than the call's largest output), freed before return; each
// kernel keeps the slots and block distances of one tile of groups on its
// stack (see neighbour_kernel_template.h), or for K above kMaxKernelSlots the
// slots in groupSlotScratchBytes per thread (8 x 4 groups x width x K
// bytes, at most one table column per pixel of a thread's first tile).
// Images with fewer rows than half a group (most lanes would idle) are
// scanned literally on every thread, each with its own K-entry row. Without
// the scratch the literal scan runs on this thread.
void scanGeneral(const SearchKernels& kernels, const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws,
                 int32_t K, double* table, double* distanceRow, double* distances) {
  const int32_t width = kernels.groupWidth;
  const int32_t length = P > 0 ? P : 0;
  const int threads = threadsForWork(searchSteps(M, N, ws, length));
  const int64_t stride = elementStride(length, M);
  // The kernels index element 0 of the patch matrix with 32 bits.
  const bool kernelFits = int64_t{M} * N * length < (int64_t{1} << 31);
  if (kernelFits && 2 * M < width) {
    scanPixelsInParallel(patches, P, M, N, ws, K, table, distances, threads);
    return;
  }
  if (scanMirroredWith(kernels, patches, P, M, N, ws, K, table, distances)) return;
  const int64_t slotBytes = K > kMaxKernelSlots ? groupSlotScratchBytes(width, K) : 0;
  char* slotScratch =
      kernelFits && slotBytes > 0
          ? static_cast<char*>(::operator new(static_cast<std::size_t>(slotBytes * threads), std::align_val_t{64},
                                              std::nothrow))
          : nullptr;
  double* elements = kernelFits && (slotBytes == 0 || slotScratch != nullptr)
                         ? new (std::nothrow) double[length > 1 ? (length - 1) * stride * N : 1]
                         : nullptr;
  if (elements == nullptr) {
    if (slotScratch != nullptr) ::operator delete(slotScratch, std::align_val_t{64});
    scanAllPixels(patches, P, M, N, ws, K, table, distanceRow, distances);
    return;
  }
  regroupPatches(patches, length, M, N, stride, elements, threadsForWork(static_cast<double>(length) * M * N));
  NeighbourSearchJob job{patches, elements, stride, length, M, N, ws, K, table, distances};
  runKernel(kernels, job, threads, slotScratch, slotBytes);
  delete[] elements;
  if (slotScratch != nullptr) ::operator delete(slotScratch, std::align_val_t{64});
}

// Without a scan every slot stays unfilled.
void fillUnfilled(int32_t M, int32_t N, int32_t K, double* distances) {
  if (distances != nullptr && K > 0) std::fill(distances, distances + int64_t{K} * M * N, kUnfilledDistance);
}

}  // namespace

ShiftScratchShape shiftScratchShape(int64_t tileRows, int32_t width, int64_t tileColumns, bool mirrored, int32_t pr,
                                    int32_t pc, int32_t ws) {
  ShiftScratchShape shape{};
  // A mirrored row of shifts reaches up to ws rows below the tile's lanes,
  // in whole groups.
  const int64_t below = mirrored ? (int64_t{ws} + width - 1) / width * width : 0;
  shape.paddedRows = tileRows + 2 * int64_t{pr} + 2 * int64_t{ws} + width;
  shape.paddedColumns = tileColumns + 2 * int64_t{pc} + 2 * int64_t{ws};
  shape.squareRows = tileRows + below + 2 * int64_t{pr};
  shape.squareColumns = tileColumns + (mirrored ? ws : 0) + 2 * int64_t{pc};
  shape.regionRows = mirrored ? tileRows + below : 0;
  shape.regionColumns = mirrored ? tileColumns + ws : 0;
  shape.storedShifts = mirrored ? int64_t{ws} * (2 * int64_t{ws} + 2) : 0;
  return shape;
}

int64_t shiftScratchBytes(int64_t tileRows, int32_t width, int64_t tileColumns, bool mirrored, int32_t pr,
                          int32_t pc, int32_t ws, int32_t K) {
  const ShiftScratchShape s = shiftScratchShape(tileRows, width, tileColumns, mirrored, pr, pc, ws);
  const int64_t pixels = tileRows * tileColumns;
  const int64_t bytes = 8 * pixels * K + 4 * 2 * (2 * int64_t{ws} + 1) * pixels +
                        8 * (s.paddedRows * s.paddedColumns + s.squareRows * s.squareColumns) +
                        4 * (s.regionRows * s.regionColumns + s.storedShifts * pixels);
  return (bytes + 63) / 64 * 64;
}

MirrorScratchShape mirrorScratchShape(int64_t tileRows, int32_t width, int64_t tileColumns, int32_t ws) noexcept {
  MirrorScratchShape shape{};
  // Moved copies reach ws rows below the tile's lanes, in whole groups; a
  // band of 2 width rows starts every width rows, so the last band reaches
  // past the block's last row.
  const int64_t blockRows = tileRows + 2 * int64_t{ws} + width;
  shape.blockBands = (blockRows + width - 1) / width;
  shape.blockColumns = tileColumns + 2 * (int64_t{ws} + kMirrorPadColumns);
  shape.storedShifts = int64_t{ws} * (2 * int64_t{ws} + 2);
  return shape;
}

int64_t mirrorScratchBytes(int64_t tileRows, int32_t width, int64_t tileColumns, int32_t P, int32_t ws, int32_t K) {
  const MirrorScratchShape s = mirrorScratchShape(tileRows, width, tileColumns, ws);
  const int64_t pixels = tileRows * tileColumns;
  const int64_t bytes = 8 * pixels * K + 4 * 2 * (2 * int64_t{ws} + 1) * pixels +
                        8 * s.blockColumns * s.blockBands * P * 2 * width + 4 * s.storedShifts * pixels;
  return (bytes + 63) / 64 * 64;
}

// The widest mirrored tiles that leave kMirrorTilesPerThread tiles per
// thread (or the narrowest width) and fit all threads' scratch within the
// patch matrix's size; none (threads = 0) when the halo would cost more
// than kMirrorMostSteps of the 2 steps per pair, or nothing fits.
constexpr int64_t kMirrorTilesPerThread = 4;
constexpr double kMirrorMostSteps = 1.6;

MirrorLayout chooseMirrorLayout(const SearchKernels& kernels, int32_t M, int32_t N, int32_t P, int32_t ws,
                                int32_t K) {
  MirrorLayout none;
  if (kernels.mirrorTiles == nullptr || ws < 1 || ws >= (1 << 24) || P < 1 || M < kernels.shiftTileRows ||
      int64_t{M} * N * P >= (int64_t{1} << 31))
    return none;
  const int64_t H = kernels.shiftTileRows;
  const int64_t budget = 8 * int64_t{P} * M * N;
  const int64_t wanted = threadsForWork(searchSteps(M, N, ws, P));
  const int64_t rowTiles = (int64_t{M} + H - 1) / H;
  for (int64_t columns : {128, 96, 64, 48, 32, 24, 16}) {
    // Mean distances computed per pixel and shift of the half, against 2.
    const double cost = (H + (ws + 1) / 2.0) * (columns + ws / 2.0) / (H * columns);
    if (cost > kMirrorMostSteps) break;
    MirrorLayout layout;
    layout.tileColumns = columns;
    layout.tiles = rowTiles * ((int64_t{N} + columns - 1) / columns);
    layout.perThread = mirrorScratchBytes(H, kernels.groupWidth, columns, P, ws, K);
    layout.threads = wanted < layout.tiles ? wanted : layout.tiles;
    const bool even = layout.tiles >= kMirrorTilesPerThread * wanted || columns == 16;
    if (even && layout.threads * layout.perThread <= budget) return layout;
  }
  return none;
}

// The tallest stripes whose block and `full` fit within the patch matrix's
// size, and whose halo (ws rows below, computed for the mirror) costs at
// most kMirrorMostSteps of the 2 steps per pair; none (threads = 0) else.
// Grids of shifts are cut into column chunks so that every thread gets
// several units.
constexpr int64_t kStripeUnitsPerThread = 8;
constexpr int64_t kStripeMostRows = 256;

StripeLayout chooseStripeLayout(const SearchKernels& kernels, int32_t M, int32_t N, int32_t P, int32_t ws,
                                int32_t K) {
  StripeLayout none;
  const int32_t width = kernels.groupWidth;
  if (kernels.stripePass == nullptr || ws < 1 || ws >= (1 << 12) || P < 1 || K > kMaxKernelSlots || M < 2 * width ||
      int64_t{M} * N * P >= (int64_t{1} << 31))
    return none;
  const int64_t budget = 8 * int64_t{P} * M * N;
  const int64_t tallest = std::min<int64_t>((int64_t{M} + width - 1) / width * width, kStripeMostRows);
  for (int64_t rows = tallest; rows >= width; rows -= width) {
    const double cost = (rows + (ws + 1) / 2.0) * (N + ws / 2.0) / (static_cast<double>(rows) * N);
    if (cost > kMirrorMostSteps) break;
    const int64_t bytes = 8 * stripeBlockDoubles(rows, width, ws, P, N) + 4 * stripeFullFloats(rows, ws, N);
    if (bytes > budget) continue;
    StripeLayout layout;
    layout.stripeRows = rows;
    layout.threads = threadsForWork(searchSteps(M, N, ws, P));
    const int64_t rowsOfShifts = int64_t{ws} + 1;
    const int64_t wantedChunks = (kStripeUnitsPerThread * layout.threads + rowsOfShifts - 1) / rowsOfShifts;
    layout.shiftChunks = std::max<int64_t>(1, std::min<int64_t>(wantedChunks, N / 16));
    layout.shiftUnits = rowsOfShifts * layout.shiftChunks;
    layout.bytes = bytes;
    return layout;
  }
  return none;
}

const SearchKernels& searchKernelsFor(SimdLevel level) {
  static const SearchKernels portable{searchGroupsPortable, kPortableGroupWidth, searchShiftTilesPortable,
                                      kPortableShiftTileRows, SimdLevel::Portable, searchMirrorTilesPortable,
                                      stripePassPortable};
#if defined(__x86_64__)
  static const SearchKernels avx2{searchGroupsAvx2, kAvx2GroupWidth, searchShiftTilesAvx2, kAvx2ShiftTileRows,
                                  SimdLevel::Avx2, searchMirrorTilesAvx2, stripePassAvx2};
  static const SearchKernels avx512{searchGroupsAvx512, kAvx512GroupWidth, searchShiftTilesAvx512,
                                    kAvx512ShiftTileRows, SimdLevel::Avx512, searchMirrorTilesAvx512,
                                    stripePassAvx512};
  return level == SimdLevel::Avx512 ? avx512 : level == SimdLevel::Avx2 ? avx2 : portable;
#else
  (void)level;  // only x86-64 builds have vector kernels
  return portable;
#endif
}

void scanNeighboursWith(const SearchKernels& kernels, const double* patches, int32_t P, int32_t M, int32_t N,
                        int32_t ws, int32_t K, double* table, double* distanceRow, double* distances) {
  if (M <= 0 || N <= 0) return;
  if (ws >= 0 && K >= 1 && clampedScanPays(M, N, ws) &&
      scanClampedWindows(patches, P, M, N, ws, K, table, distanceRow, distances, requestedThreads()))
    return;
  if (ws >= 0 && K >= 1) scanGeneral(kernels, patches, P, M, N, ws, K, table, distanceRow, distances);
  else fillUnfilled(M, N, K, distances);
  // The kernels keep their slots to themselves; the host's distance row ends
  // with the last pixel's entries, as after a literal scan.
  scanPixel(patches, P, M, N, ws, K, M - 1, N - 1, table, distanceRow, distances);
}

// Mirrored tiles compute each row of shifts above the pixel over the tile
// and the tile moved by the shift, as far as the image reaches: about
// (H + |dr|)(C + |dc|) distances against 2 H C for the two rows of shifts
// they stand for, the halo falling off at the image's edges. Tall, wide
// tiles pay most, but each thread stores the half of its tile's shifts, and
// enough tiles must remain for the threads to share them evenly. The search
// takes the tiles (the image cut into n x m nearly equal ones) whose
// distances, over the tiles each thread takes in the worst case, are
// fewest, among those leaving kTilesPerThread per thread whose scratch fits;
// otherwise, or when mirroring saves less than a fifth, the narrow
// unmirrored tiles, on as many threads as their scratch allows.
constexpr int64_t kTilesPerThread = 3;
constexpr int64_t kMostTileCuts = 64;
// Each thread's block at most this: on one thread W-match's tiles of
// 64 x 256 (18.8 MB), which the steps alone prefer on AVX-512, ran 2 to 7%
// slower than 88 x 128 (12.9 MB, taken now) or 128 x 64; on AVX2 the
// shapes of 9 to 19 MB ran within 2%. Larger blocks measured no faster,
// their store further out of cache.
constexpr double kMostShiftScratch = 12.0 * 1024 * 1024;

namespace {

// The lanes of a cut of `length` rows (or columns) into tiles of `size`
// that one row (column) shift of the first half computes, over all tiles:
// each tile's own and its copy moved by `shift` away, clipped to the image,
// whole groups of `round`.
int64_t cutSpan(int64_t length, int64_t size, int64_t shift, int64_t round, bool towardsEnd) {
  int64_t total = 0;
  for (int64_t start = 0; start < length; start += size) {
    const int64_t own = (start + size < length ? size : length - start + round - 1) / round * round;
    const int64_t room = towardsEnd ? length - start : start + own;
    const int64_t reach = own + shift < room ? own + shift : room;
    total += (reach > own ? reach : own + round - 1) / round * round;
  }
  return total;
}

}  // namespace

ShiftLayout chooseShiftLayout(const SearchKernels& kernels, int32_t M, int32_t N, int32_t pr, int32_t pc, int32_t ws,
                              int32_t K) {
  const int64_t H = kernels.shiftTileRows;
  const int32_t width = kernels.groupWidth;
  const int64_t P = (2 * int64_t{pr} + 1) * (2 * int64_t{pc} + 1);
  const int64_t budget = 8 * P * M * N;
  const int64_t wanted = threadsForWork(searchSteps(M, N, ws, static_cast<int32_t>(P)));
  auto layoutFor = [&](int64_t rows, int64_t columns, bool mirrored) {
    ShiftLayout layout;
    layout.tileRows = rows;
    layout.tileColumns = columns;
    layout.mirrored = mirrored;
    layout.tiles = (int64_t{M} + rows - 1) / rows * ((int64_t{N} + columns - 1) / columns);
    layout.perThread = shiftScratchBytes(rows, width, columns, mirrored, pr, pc, ws, K);
    layout.threads = wanted < layout.tiles ? wanted : layout.tiles;
    if (layout.threads > budget / layout.perThread) layout.threads = budget / layout.perThread;
    return layout;
  };
  const ShiftLayout narrow = layoutFor(H, kShiftTileColumns, false);
  if (ws < 1) return narrow;
  // Distances (per element of a patch) of the first half's shifts, from the
  // row and column cuts apart: a tile's count is the product of its rows'
  // and its columns' spans.
  struct Cut {
    int64_t size;
    double before, own;  // sum over dr < 0 (or dc) of the spans, and the span at 0
  };
  auto cutsOf = [&](int64_t length, int64_t round, bool rowsCut) {
    std::vector<Cut> cuts;
    for (int64_t n = 1; n <= kMostTileCuts; ++n) {
      const int64_t size = ((length + n - 1) / n + round - 1) / round * round;
      if (!cuts.empty() && cuts.back().size == size) continue;
      Cut cut{size, 0.0, static_cast<double>(cutSpan(length, size, 0, round, true))};
      // Rows move towards the end of the image (dr < 0 stores the rows
      // below); columns by -dc either way.
      for (int64_t shift = 1; shift <= ws; ++shift)
        cut.before += rowsCut ? static_cast<double>(cutSpan(length, size, shift, round, true))
                              : static_cast<double>(cutSpan(length, size, shift, 1, true) +
                                                    cutSpan(length, size, shift, 1, false));
      cuts.push_back(cut);
      if (size <= round) break;
    }
    return cuts;
  };
  const std::vector<Cut> rowCuts = cutsOf(M, width, true), columnCuts = cutsOf(N, 1, false);
  ShiftLayout best{};
  double bestCost = 0.0;
  for (const Cut& r : rowCuts)
    for (const Cut& c : columnCuts) {
      // (Far too large for the budget; also keeps the byte count below in
      // range.)
      const double pixels = static_cast<double>(r.size) * static_cast<double>(c.size);
      const double stored = pixels * (4.0 * ws * (2.0 * ws + 2) + 8.0 * K);
      if (stored > static_cast<double>(budget) || stored > kMostShiftScratch) continue;
      const ShiftLayout layout = layoutFor(r.size, c.size, true);
      const int64_t using_ = wanted < layout.tiles ? wanted : layout.tiles;
      if (layout.threads != using_ || (using_ > 1 && layout.tiles < kTilesPerThread * using_)) continue;
      // dr < 0 at every dc, then dr = 0 at dc < 0 and dc = 0 (the column
      // cut's `before` counts both signs of dc).
      const double steps = r.before * (c.before + c.own) + r.own * (c.before / 2 + c.own);
      const double rounds = static_cast<double>((layout.tiles + using_ - 1) / using_);
      const double cost = steps * rounds / static_cast<double>(layout.tiles);
      if (best.tiles == 0 || cost < bestCost) {
        best = layout;
        bestCost = cost;
      }
    }
  if (best.tiles == 0) return narrow;
  // Unmirrored: every shift over every lane of the narrow tiles.
  const double side = 2.0 * ws + 1;
  const double narrowSteps = static_cast<double>(cutSpan(M, H, 0, width, true)) * N * side * side;
  const double narrowRounds = static_cast<double>((narrow.tiles + wanted - 1) / wanted);
  const double narrowCost = narrowSteps * narrowRounds / static_cast<double>(narrow.tiles);
  return bestCost < 0.8 * narrowCost ? best : narrow;
}

// With whole patches (pr, pc >= 0) every pixel takes the shift search, from
// the image itself; the general search (with its regrouped copy of the patch
// matrix) takes them only when the shift search's scratch does not fit. The
// shift search uses at most P*MN doubles over all its threads (the size of
// the patch matrix output), or fewer threads, or none.
void scanNeighboursOfImageWith(const SearchKernels& kernels, const double* image, int32_t pr, int32_t pc,
                               const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K,
                               double* table, double* distanceRow, double* distances) {
  if (M <= 0 || N <= 0) return;
  if (ws >= 0 && K >= 1 && clampedScanPays(M, N, ws) &&
      scanClampedWindows(patches, P, M, N, ws, K, table, distanceRow, distances, requestedThreads()))
    return;
  // (Radii far past the image go to the clamped scan above; the bound keeps
  // the tile sizes below from overflowing if its scratch was refused.)
  const bool eligible = ws >= 0 && ws < (1 << 24) && K >= 1 && pr >= 0 && pc >= 0 &&
                        (2 * int64_t{pr} + 1) * (2 * int64_t{pc} + 1) == P &&
                        int64_t{M} * N * P < (int64_t{1} << 31);
  const int64_t tileRows = kernels.shiftTileRows;
  // Every tile computes all its lanes: images shorter than a tile would
  // waste most of them.
  const bool worthTiles = eligible && M >= tileRows;
  const ShiftLayout layout = worthTiles ? chooseShiftLayout(kernels, M, N, pr, pc, ws, K) : ShiftLayout{};
  const int64_t tiles = layout.tiles;
  const int64_t perThread = layout.perThread;
  const int64_t threads = layout.threads;
  if (threads <= 0) {
    if (ws >= 0 && K >= 1) scanGeneral(kernels, patches, P, M, N, ws, K, table, distanceRow, distances);
    else fillUnfilled(M, N, K, distances);
  } else {
    ShiftSearchJob job{image, M, N, pr, pc, ws, K, table, distances, static_cast<int32_t>(layout.tileColumns),
                       layout.mirrored, static_cast<int32_t>(layout.tileRows)};
    char* scratch = static_cast<char*>(
        ::operator new(static_cast<std::size_t>(perThread * threads), std::align_val_t{64}, std::nothrow));
    if (scratch == nullptr) {
      // Without its scratch the search runs the general way.
      scanGeneral(kernels, patches, P, M, N, ws, K, table, distanceRow, distances);
    } else {
      // Tiles are claimed in turn, so threads started late, or slowed by
      // other work on their core, take fewer of them; no tile's result
      // depends on which thread computes it.
      recordDispatch(DispatchSite::ShiftSearch, kernels.level);
      claimInTurn(static_cast<int>(threads), tiles, [&](int64_t part, int64_t tile) {
        kernels.shiftTiles(job, scratch + part * perThread, tile, tile + 1);
      });
      ::operator delete(scratch, std::align_val_t{64});
    }
  }
  scanPixel(patches, P, M, N, ws, K, M - 1, N - 1, table, distanceRow, distances);
}

// The stripe search: per stripe one pass of shifts, then one filing the
// stripe while the next stripe's block is filled (the filing reads only
// `full`). Block and full are shared, within the patch matrix's size.
bool scanStripes(const SearchKernels& kernels, const StripeLayout& layout, const double* patches, int32_t P,
                 int32_t M, int32_t N, int32_t ws, int32_t K, double* table, double* distances) {
  const int32_t width = kernels.groupWidth;
  const int64_t blockDoubles = stripeBlockDoubles(layout.stripeRows, width, ws, P, N);
  const int64_t fullFloats = stripeFullFloats(layout.stripeRows, ws, N);
  char* scratch = static_cast<char*>(::operator new(static_cast<std::size_t>(8 * blockDoubles + 4 * fullFloats),
                                                    std::align_val_t{64}, std::nothrow));
  if (scratch == nullptr) return false;
  const MirrorStripeJob job{patches, P,   M, N, ws, K, table, distances, layout.stripeRows, layout.shiftChunks,
                            reinterpret_cast<double*>(scratch), reinterpret_cast<float*>(scratch + 8 * blockDoubles)};
  const int threads = static_cast<int>(layout.threads);
  const int64_t stripes = (int64_t{M} + layout.stripeRows - 1) / layout.stripeRows;
  const int64_t blockColumns = N + 2 * kMirrorPadColumns;
  // Columns are claimed a few at a time.
  constexpr int64_t kColumnsPerClaim = 4;
  const int64_t fillItems = (blockColumns + kColumnsPerClaim - 1) / kColumnsPerClaim;
  const int64_t fileItems = (int64_t{N} + kColumnsPerClaim - 1) / kColumnsPerClaim;
  auto fill = [&](int64_t stripe, int64_t item) {
    const int64_t begin = item * kColumnsPerClaim;
    kernels.stripePass(job, StripePass::Fill, stripe, begin, std::min(begin + kColumnsPerClaim, blockColumns));
  };
  recordDispatch(DispatchSite::GeneralSearch, kernels.level);
  claimInTurn(threads, fillItems, [&](int64_t, int64_t item) { fill(0, item); });
  for (int64_t stripe = 0; stripe < stripes; ++stripe) {
    claimInTurn(threads, layout.shiftUnits,
                [&](int64_t, int64_t unit) { kernels.stripePass(job, StripePass::Shifts, stripe, unit, unit + 1); });
    const bool next = stripe + 1 < stripes;
    claimInTurn(threads, fileItems + (next ? fillItems : 0), [&](int64_t, int64_t item) {
      if (item >= fileItems) return fill(stripe + 1, item - fileItems);
      const int64_t begin = item * kColumnsPerClaim;
      kernels.stripePass(job, StripePass::File, stripe, begin, std::min(begin + kColumnsPerClaim, int64_t{N}));
    });
  }
  ::operator delete(scratch, std::align_val_t{64});
  return true;
}

// Both mirrored layouts fit: the one whose halo computes fewer distances
// per pair, a tile's ws rows below and columns beside it against a stripe's
// rows below (short where the bands of 2 lanes' rows fill the bound: 24
// rows on AVX-512 for W-steer, whose tiles of 128 x 64 ran 0.75 to 0.85 of
// the stripes' time on one thread). With the same count stripes win, their
// units claimed in turn by any thread count.
MirroredSearch chooseMirroredSearch(const SearchKernels& kernels, int32_t M, int32_t N, int32_t P, int32_t ws,
                                    int32_t K) {
  const StripeLayout stripes = chooseStripeLayout(kernels, M, N, P, ws, K);
  const MirrorLayout tiles = chooseMirrorLayout(kernels, M, N, P, ws, K);
  if (tiles.threads <= 0) return stripes.threads > 0 ? MirroredSearch::Stripes : MirroredSearch::None;
  if (stripes.threads <= 0) return MirroredSearch::Tiles;
  auto halo = [&](double rows, double columns) {
    return (rows + (ws + 1) / 2.0) * (columns + ws / 2.0) / (rows * columns);
  };
  const double tileHalo = halo(static_cast<double>(kernels.shiftTileRows), static_cast<double>(tiles.tileColumns));
  return tileHalo < halo(static_cast<double>(stripes.stripeRows), N) ? MirroredSearch::Tiles
                                                                      : MirroredSearch::Stripes;
}

// The general search in mirrored stripes or tiles, when a layout fits and
// its scratch (at most the patch matrix's size) can be had; false, having
// done nothing, otherwise. Tiles are claimed in turn; no tile's result
// depends on which thread computes it.
bool scanMirroredWith(const SearchKernels& kernels, const double* patches, int32_t P, int32_t M, int32_t N,
                      int32_t ws, int32_t K, double* table, double* distances) {
  const MirroredSearch how = chooseMirroredSearch(kernels, M, N, P, ws, K);
  if (how == MirroredSearch::None) return false;
  if (how == MirroredSearch::Stripes &&
      scanStripes(kernels, chooseStripeLayout(kernels, M, N, P, ws, K), patches, P, M, N, ws, K, table, distances))
    return true;
  // (Also when the stripes' scratch could not be had.)
  const MirrorLayout layout = chooseMirrorLayout(kernels, M, N, P, ws, K);
  if (layout.threads <= 0) return false;
  char* scratch = static_cast<char*>(::operator new(static_cast<std::size_t>(layout.perThread * layout.threads),
                                                    std::align_val_t{64}, std::nothrow));
  if (scratch == nullptr) return false;
  const MirrorSearchJob job{patches, P, M, N, ws, K, table, distances, static_cast<int32_t>(layout.tileColumns)};
  recordDispatch(DispatchSite::GeneralSearch, kernels.level);
  claimInTurn(static_cast<int>(layout.threads), layout.tiles, [&](int64_t part, int64_t tile) {
    kernels.mirrorTiles(job, scratch + part * layout.perThread, tile, tile + 1);
  });
  ::operator delete(scratch, std::align_val_t{64});
  return true;
}

const SearchKernels* testSearchKernels = nullptr;

namespace {
const SearchKernels& dispatchedSearchKernels() {
  return testSearchKernels != nullptr ? *testSearchKernels : searchKernelsFor(activeSimdLevel());
}
}  // namespace

void scanNeighbours(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K,
                    double* table, double* distanceRow, double* distances) {
  scanNeighboursWith(dispatchedSearchKernels(), patches, P, M, N, ws, K, table, distanceRow, distances);
}

void scanNeighboursOfImage(const double* image, int32_t pr, int32_t pc, const double* patches, int32_t P, int32_t M,
                           int32_t N, int32_t ws, int32_t K, double* table, double* distanceRow, double* distances) {
  scanNeighboursOfImageWith(dispatchedSearchKernels(), image, pr, pc, patches, P, M, N, ws, K, table,
                            distanceRow, distances);
}

}  // namespace nlstack
