#include "matching/clamped_window_scan.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "matching/literal_scan_steps.h"
#include "runtime/parallel.h"

namespace nlstack {
namespace {

constexpr float kUnfilled = 10000000000.0f;

// How many offsets of centre - ws .. centre + ws clamp to position v, for v
// between the clamped ends of that range.
inline int64_t repeatsOf(int32_t v, int32_t centre, int32_t ws, int32_t size) {
  const int64_t lo = int64_t{centre} - ws, hi = int64_t{centre} + ws;
  const int64_t first = v == 0 ? lo : std::max<int64_t>(lo, v);
  const int64_t last = v == size - 1 ? hi : std::min<int64_t>(hi, v);
  return last - first + 1;
}

struct PixelScratch {
  float* slotDistance;  // K
  int32_t* slotIndex;   // K
  float* rowDistance;   // N
};

// One pixel's scan, leaving its entries in scratch.slotDistance.
void scanPixel(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K, int32_t r,
               int32_t c, const PixelScratch& scratch) {
  const double* own = patches + (P > 0 ? int64_t{P} * (r + int64_t{c} * M) : 0);
  float* slot = scratch.slotDistance;
  int32_t* index = scratch.slotIndex;
  std::fill(slot, slot + K, kUnfilled);
  const int32_t rowLo = clampIndex(int64_t{r} - ws, M), rowHi = clampIndex(int64_t{r} + ws, M);
  const int32_t colLo = clampIndex(int64_t{c} - ws, N), colHi = clampIndex(int64_t{c} + ws, N);
  for (int32_t v = rowLo; v <= rowHi; ++v) {
    for (int32_t cc = colLo; cc <= colHi; ++cc) {
      const int64_t cand = v + int64_t{cc} * M;
      scratch.rowDistance[cc - colLo] = patchDistance(patches + (P > 0 ? int64_t{P} * cand : 0), own, P);
    }
    const int64_t passes = repeatsOf(v, r, ws, M);
    for (int64_t pass = 0; pass < passes; ++pass) {
      bool filed = false;
      for (int32_t cc = colLo; cc <= colHi; ++cc) {
        const float d = scratch.rowDistance[cc - colLo];
        // Neither NaN nor a distance at or above the last entry files.
        if (!(d < slot[K - 1])) continue;
        // The row never decreases: the first entry above d is its upper
        // bound, and each repeat of the candidate takes the next entry.
        const int32_t first = static_cast<int32_t>(std::upper_bound(slot, slot + K, d) - slot);
        const int64_t run = std::min<int64_t>(repeatsOf(cc, c, ws, N), K - first);
        const int32_t cand = cc * M + v;
        for (int32_t s = first; s < first + run; ++s) {
          slot[s] = d;
          index[s] = cand;
        }
        filed = true;
      }
      if (!filed) break;
    }
  }
}

}  // namespace

// The vector kernels take a candidate about 4 (AVX2) to 8 (AVX-512) times
// faster than this scan takes a distinct one.
bool clampedScanPays(int32_t M, int32_t N, int32_t ws) {
  const double width = 2.0 * ws + 1.0;
  return width * width > 8.0 * std::min<double>(M, width) * std::min<double>(N, width);
}

bool scanClampedWindows(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K,
                        double* table, double* distanceRow, double* distances, int threads) {
  const int64_t MN = int64_t{M} * N;
  if (threads < 1) threads = 1;
  if (threads > MN) threads = static_cast<int>(MN);
  // Per thread: K + N singles (slots, then one window row) and K indices.
  const int64_t singles = int64_t{K} + N;
  float* distanceScratch = new (std::nothrow) float[static_cast<std::size_t>(singles * threads)];
  int32_t* indexScratch =
      distanceScratch == nullptr ? nullptr : new (std::nothrow) int32_t[static_cast<std::size_t>(int64_t{K} * threads)];
  if (indexScratch == nullptr) {
    delete[] distanceScratch;
    return false;
  }
  auto scratchOf = [&](int64_t part) {
    float* base = distanceScratch + part * singles;
    return PixelScratch{base, indexScratch + part * K, base + K};
  };
  auto store = [&](int64_t pix, const PixelScratch& s) {
    for (int32_t k = 0; k < K; ++k) {
      if (s.slotDistance[k] < kUnfilled) table[int64_t{K} * pix + k] = static_cast<double>(s.slotIndex[k]);
      if (distances != nullptr) distances[int64_t{K} * pix + k] = static_cast<double>(s.slotDistance[k]);
    }
  };
  // Chunks of pixels claimed in turn: border pixels repeat more rows.
  constexpr int64_t kChunk = 16;
  std::atomic<int64_t> nextChunk{0};
  parallelRanges(threads, threads, [&](int64_t begin, int64_t end) {
    for (int64_t part = begin; part < end; ++part) {
      const PixelScratch s = scratchOf(part);
      for (int64_t chunk = nextChunk.fetch_add(1); chunk * kChunk < MN; chunk = nextChunk.fetch_add(1))
        for (int64_t pix = chunk * kChunk; pix < std::min(MN, (chunk + 1) * kChunk); ++pix) {
          scanPixel(patches, P, M, N, ws, K, static_cast<int32_t>(pix % M), static_cast<int32_t>(pix / M), s);
          store(pix, s);
        }
    }
  });
  // The host's distance row ends with the last pixel's entries.
  const PixelScratch last = scratchOf(0);
  scanPixel(patches, P, M, N, ws, K, M - 1, N - 1, last);
  for (int32_t k = 0; k < K; ++k) distanceRow[k] = static_cast<double>(last.slotDistance[k]);
  delete[] indexScratch;
  delete[] distanceScratch;
  return true;
}

}  // namespace nlstack
