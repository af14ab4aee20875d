#include "matching/search_neighbours.h"

#include <cstdlib>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "host/mex_api.h"
#include "matching/neighbour_kernels.h"
#include "runtime/parallel.h"
#include "runtime/simd_level.h"

namespace nlstack {
namespace {

// Replicate clamp of a position that may lie outside the image.
inline int32_t clampIndex(int64_t i, int32_t size) {
  return static_cast<int32_t>(i < 0 ? 0 : (i >= size ? size - 1 : i));
}

// Squared distance with the running sum rounded to single after every element.
inline float patchDistance(const double* candidate, const double* own, int32_t P) {
  float sum = 0.0f;
  for (int32_t e = 0; e < P; ++e) {
    const double difference = candidate[e] - own[e];
    const double square = difference * difference;
    sum = static_cast<float>(static_cast<double>(sum) + square);
  }
  return sum;
}

// One pixel's literal scan, leaving its entries in the distance row.
void scanPixel(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K, int32_t r,
               int32_t c, double* table, double* distanceRow) {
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
}

void scanAllPixels(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K,
                   double* table, double* distanceRow) {
  for (int32_t r = 0; r < M; ++r)
    for (int32_t c = 0; c < N; ++c) scanPixel(patches, P, M, N, ws, K, r, c, table, distanceRow);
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

// The regrouped elements, tens of megabytes written once per call: on Linux
// they are asked for in 2 MB pages (a hint the kernel may ignore), which
// spares most page faults of the fresh block and TLB misses of the runs,
// each a page or more apart. Freed with std::free; nullptr on failure.
double* allocateElements(int64_t count) {
  const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(double);
#if defined(__linux__)
  constexpr std::size_t kHugePage = std::size_t{1} << 21;
  if (bytes >= kHugePage) {
    void* block = nullptr;
    if (posix_memalign(&block, kHugePage, bytes) != 0) return nullptr;
    madvise(block, bytes, MADV_HUGEPAGE);
    return static_cast<double*>(block);
  }
#endif
  return static_cast<double*>(std::malloc(bytes));
}

using GroupKernel = void (*)(const NeighbourSearchJob&, int64_t, int64_t);

// Rows a unit of work spans when there are enough of them: two AVX2 bands
// walked together keep their shared candidate runs in L2.
constexpr int64_t kStripRows = 8;

// Units are strips of bands (kStripRows rows), or single bands cut into
// column pieces when there are fewer bands than threads. Part p takes units
// p, p + parts, ...: the border bands, which permute or gather, are spread
// over the threads instead of loading the first and the last. Every group is
// independent of every other.
void runKernel(GroupKernel kernel, int32_t width, const NeighbourSearchJob& job, int threads) {
  const int64_t bands = (int64_t{job.M} + width - 1) / width;
  const int64_t N = job.N;
  const int64_t stripBands = width >= kStripRows ? 1 : kStripRows / width;
  const int64_t strips = (bands + stripBands - 1) / stripBands;
  if (strips >= threads) {
    const int64_t parts = threads < strips ? threads : strips;
    parallelRanges(threads, parts, [&](int64_t begin, int64_t end) {
      for (int64_t part = begin; part < end; ++part)
        for (int64_t strip = part; strip < strips; strip += parts) {
          const int64_t last = (strip + 1) * stripBands < bands ? (strip + 1) * stripBands : bands;
          kernel(job, strip * stripBands * N, last * N);
        }
    });
    return;
  }
  const int64_t pieces = bands >= threads ? 1 : (threads + bands - 1) / bands;
  const int64_t units = bands * pieces;
  const int64_t parts = threads < units ? threads : units;
  parallelRanges(threads, parts, [&](int64_t begin, int64_t end) {
    for (int64_t part = begin; part < end; ++part)
      for (int64_t unit = part; unit < units; unit += parts) {
        const int64_t band = unit / pieces, piece = unit % pieces;
        kernel(job, band * N + piece * N / pieces, band * N + (piece + 1) * N / pieces);
      }
  });
}

// The literal scan over pixel ranges, each thread with a distance row of
// its own (K doubles per thread, at most one per pixel).
void scanPixelsInParallel(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K,
                          double* table, int threads) {
  parallelRanges(threads, int64_t{M} * N, [&](int64_t begin, int64_t end) {
    std::vector<double> row(static_cast<std::size_t>(K));
    for (int64_t pix = begin; pix < end; ++pix)
      scanPixel(patches, P, M, N, ws, K, static_cast<int32_t>(pix % M), static_cast<int32_t>(pix / M), table,
                row.data());
  });
}

// Pixels the shift search takes over: rows [rowBegin, rowEnd) (bounds
// multiples of the group width), columns [colBegin, colEnd); empty by default.
struct PixelRect {
  int32_t rowBegin = 0, rowEnd = 0, colBegin = 0, colEnd = 0;
};

// The general search of every pixel outside `skip`. Returns false when it
// fell back to a literal scan of every pixel (skip included).
// Scratch: elements 1..P-1 regrouped by column, (P-1)*stride*N doubles with
// stride chosen so that this is at most P*MN, the size of the patch matrix
// (never more than the call's largest output), freed before return; each
// kernel keeps the slots and block distances of one tile of groups on its
// stack (see neighbour_kernel_template.h). Images with fewer rows
// than half a group (most lanes would idle) are scanned literally on every
// thread, each with its own K-entry row. Without the scratch, or with K above
// kMaxKernelSlots, the literal scan runs on this thread.
bool scanOutside(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K, double* table,
                 double* distanceRow, const PixelRect& skip) {
  const int threads = requestedThreads();
  const SimdLevel level = activeSimdLevel();
  const GroupKernel kernel = level == SimdLevel::Avx512 ? searchGroupsAvx512
                             : level == SimdLevel::Avx2 ? searchGroupsAvx2
                                                        : searchGroupsPortable;
  const int32_t width = level == SimdLevel::Avx512 ? kAvx512GroupWidth
                        : level == SimdLevel::Avx2 ? kAvx2GroupWidth
                                                   : kPortableGroupWidth;
  const int32_t length = P > 0 ? P : 0;
  const int64_t stride = elementStride(length, M);
  // The kernels index element 0 of the patch matrix with 32 bits.
  const bool kernelFits = K <= kMaxKernelSlots && int64_t{M} * N * length < (int64_t{1} << 31);
  if (kernelFits && 2 * M < width) {
    scanPixelsInParallel(patches, P, M, N, ws, K, table, threads);
    return false;
  }
  double* elements =
      kernelFits ? allocateElements(length > 1 ? (length - 1) * stride * N : 1) : nullptr;
  if (elements == nullptr) {
    scanAllPixels(patches, P, M, N, ws, K, table, distanceRow);
    return false;
  }
  regroupPatches(patches, length, M, N, stride, elements, threads);
  NeighbourSearchJob job{patches, elements, stride, length, M, N, ws, K, table};
  job.skipRowBegin = skip.rowBegin;
  job.skipRowEnd = skip.rowEnd;
  job.skipColBegin = skip.colBegin;
  job.skipColEnd = skip.colEnd;
  runKernel(kernel, width, job, threads);
  std::free(elements);
  return true;
}

using ShiftKernel = void (*)(const ShiftSearchJob&, char*, int64_t, int64_t, int64_t);

// Scratch of one shift-search thread: slots of one tile (K singles and K
// indices per pixel), the distances of one row of shifts (2 ws + 1 singles
// per pixel), its padded image and one shift's squares.
int64_t shiftScratchBytes(int64_t tileRows, int32_t pr, int32_t pc, int32_t ws, int32_t K) {
  const int64_t TC = kShiftTileColumns;
  const int64_t padded = (tileRows + 2 * int64_t{pr} + 2 * int64_t{ws}) * (TC + 2 * int64_t{pc} + 2 * int64_t{ws});
  const int64_t squares = (tileRows + 2 * int64_t{pr}) * (TC + 2 * int64_t{pc});
  const int64_t rowDistances = (2 * int64_t{ws} + 1) * TC * tileRows;
  const int64_t bytes = 8 * tileRows * TC * K + 8 * (padded + squares) + 4 * rowDistances;
  return (bytes + 63) / 64 * 64;
}

}  // namespace

void scanNeighbours(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K,
                    double* table, double* distanceRow) {
  if (M <= 0 || N <= 0) return;
  if (ws >= 0 && K >= 1) scanOutside(patches, P, M, N, ws, K, table, distanceRow, PixelRect{});
  // The kernels keep their slots to themselves; the host's distance row ends
  // with the last pixel's entries, as after a literal scan.
  scanPixel(patches, P, M, N, ws, K, M - 1, N - 1, table, distanceRow);
}

// Pixels at least ws from the top and bottom (rows trimmed to whole groups) take
// the shift search; the others the general one, which runs first and frees
// its scratch, so the peak scratch is the larger of the two, each at most
// the patch matrix (P*MN doubles): the shift search uses at most that many
// bytes over all its threads, or fewer threads, or none.
void scanNeighboursOfImage(const double* image, int32_t pr, int32_t pc, const double* patches, int32_t P, int32_t M,
                           int32_t N, int32_t ws, int32_t K, double* table, double* distanceRow) {
  if (M <= 0 || N <= 0) return;
  const SimdLevel level = activeSimdLevel();
  const int64_t width = level == SimdLevel::Avx512 ? kAvx512GroupWidth
                        : level == SimdLevel::Avx2 ? kAvx2GroupWidth
                                                   : kPortableGroupWidth;
  PixelRect rect;
  const bool eligible = ws >= 0 && K >= 1 && K <= kMaxKernelSlots && pr >= 0 && pc >= 0 &&
                        (2 * int64_t{pr} + 1) * (2 * int64_t{pc} + 1) == P &&
                        int64_t{M} * N * P < (int64_t{1} << 31);
  if (eligible) {
    // Rows in whole groups of the general kernel, which skips them.
    const int64_t first = (int64_t{ws} + width - 1) / width * width;
    const int64_t rows = (int64_t{M} - ws - first) / width * width;
    if (rows > 0) {
      rect.rowBegin = static_cast<int32_t>(first);
      rect.rowEnd = static_cast<int32_t>(first + rows);
      rect.colBegin = 0;
      rect.colEnd = N;
    }
  }
  const int64_t tileRows = level == SimdLevel::Avx512 ? kAvx512ShiftTileRows
                           : level == SimdLevel::Avx2 ? kAvx2ShiftTileRows
                                                      : kPortableShiftTileRows;
  const int64_t tiles = (int64_t{rect.rowEnd} - rect.rowBegin + tileRows - 1) / tileRows *
                        ((int64_t{rect.colEnd} - rect.colBegin + kShiftTileColumns - 1) / kShiftTileColumns);
  const int64_t perThread = tiles > 0 ? shiftScratchBytes(tileRows, pr, pc, ws, K) : 0;
  int64_t threads = requestedThreads();
  if (threads > tiles) threads = tiles;
  if (tiles > 0 && threads > 8 * int64_t{P} * M * N / perThread) threads = 8 * int64_t{P} * M * N / perThread;
  if (threads <= 0) rect = PixelRect{};

  const bool shiftSearch =
      ws >= 0 && K >= 1 && scanOutside(patches, P, M, N, ws, K, table, distanceRow, rect) && threads > 0;
  if (shiftSearch) {
    ShiftSearchJob job{image,        M,           N,           pr, pc, ws, K, rect.rowBegin, rect.rowEnd,
                       rect.colBegin, rect.colEnd, table};
    const ShiftKernel kernel = level == SimdLevel::Avx512 ? searchShiftTilesAvx512
                               : level == SimdLevel::Avx2 ? searchShiftTilesAvx2
                                                          : searchShiftTilesPortable;
    char* scratch = static_cast<char*>(
        ::operator new(static_cast<std::size_t>(perThread * threads), std::align_val_t{64}, std::nothrow));
    if (scratch == nullptr) {
      // Without scratch the skipped pixels are scanned literally.
      for (int32_t c = rect.colBegin; c < rect.colEnd; ++c)
        for (int32_t r = rect.rowBegin; r < rect.rowEnd; ++r)
          scanPixel(patches, P, M, N, ws, K, r, c, table, distanceRow);
    } else {
      parallelRanges(static_cast<int>(threads), threads, [&](int64_t begin, int64_t end) {
        for (int64_t part = begin; part < end; ++part) kernel(job, scratch + part * perThread, part, tiles, threads);
      });
      ::operator delete(scratch, std::align_val_t{64});
    }
  }
  scanPixel(patches, P, M, N, ws, K, M - 1, N - 1, table, distanceRow);
}

void searchNeighbours(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K,
                      double* table) {
  mxArray* row = mxCreateDoubleMatrix_700(1, K, 0);
  double* distanceRow = mxGetPr(row);
  scanNeighbours(patches, P, M, N, ws, K, table, distanceRow);
}

void searchNeighboursOfImage(const double* image, int32_t pr, int32_t pc, const double* patches, int32_t P,
                             int32_t M, int32_t N, int32_t ws, int32_t K, double* table) {
  mxArray* row = mxCreateDoubleMatrix_700(1, K, 0);
  double* distanceRow = mxGetPr(row);
  scanNeighboursOfImage(image, pr, pc, patches, P, M, N, ws, K, table, distanceRow);
}

}  // namespace nlstack
