// The nearest selection over the general search's stripes: the kernels'
// Fill and Shifts passes leave every distance of a stripe's pixels in
// `full` (each computed once, the second half of the shifts mirrored from
// the first), and the selection reads them pixel by pixel in scan order.
// Where the stripes do not fit (radius 0 or at least 4096, images shorter
// than two groups, too little room), each pixel is scanned literally. Every
// pixel's selection depends only on its own distances, so neither the cut
// into stripes and columns nor the thread count changes a bit.
#include "matching/search_strategies.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "matching/literal_scan_steps.h"
#include "matching/neighbour_kernels.h"
#include "runtime/dispatch_record.h"
#include "runtime/parallel.h"
#include "runtime/simd_level.h"

namespace nlstack {
namespace {

constexpr float kUnfilledSingle = 10000000000.0f;

// One pixel's kept candidates, sorted: insertion from the end, so a
// candidate that beats none costs one comparison.
struct Kept {
  float* distance;
  int64_t* order;
  int32_t* candidate;
  int32_t count;
  int32_t K;

  void offer(float d, int64_t o, int32_t c) {
    if (!(d < kUnfilledSingle)) return;
    auto before = [&](int32_t s) { return d < distance[s] || (d == distance[s] && o < order[s]); };
    int32_t s = count;
    if (s == K) {
      if (!before(K - 1)) return;
      --s;
    } else {
      ++count;
    }
    for (; s > 0 && before(s - 1); --s) {
      distance[s] = distance[s - 1];
      order[s] = order[s - 1];
      candidate[s] = candidate[s - 1];
    }
    distance[s] = d;
    order[s] = o;
    candidate[s] = c;
  }

  // Into the `slots` slots of pixel pix (slots >= K).
  void store(int64_t pix, int32_t slots, double* table, double* distances) const {
    double* column = table + int64_t{slots} * pix;
    for (int32_t s = 0; s < count; ++s) column[s] = candidate[s];
    if (distances == nullptr) return;
    double* out = distances + int64_t{slots} * pix;
    for (int32_t s = 0; s < slots; ++s) out[s] = s < count ? static_cast<double>(distance[s]) : kUnfilledDistance;
  }
};

// Per-thread room for one pixel's kept candidates.
struct KeptRoom {
  std::vector<float> distance;
  std::vector<int64_t> order;
  std::vector<int32_t> candidate;
  explicit KeptRoom(int64_t size) : distance(size), order(size), candidate(size) {}
  Kept fresh(int32_t K) { return Kept{distance.data(), order.data(), candidate.data(), 0, K}; }
};

// The unshifted candidate at distance 0 goes before every other.
inline int64_t orderOf(int64_t dr, int64_t dc, int32_t ws, float d) {
  if (dr == 0 && dc == 0 && d == 0.0f) return -1;
  return (dr + ws) * (2 * int64_t{ws} + 1) + dc + ws;
}

// The shifts of a window along one axis that can matter: a position past
// the image repeats the border one, and no more than K copies of one
// candidate can be kept (an earlier copy always goes before a later one),
// so each border position keeps only its first K shifts (and the unshifted
// one, which may go first). That bounds the
// scan by the image, whatever the radius, without changing a slot.
void keptShifts(int64_t at, int32_t size, int32_t ws, int32_t K, std::vector<int64_t>& shifts) {
  shifts.clear();
  const int64_t first = clampIndex(at - ws, size), last = clampIndex(at + ws, size);
  for (int64_t p = first; p <= last; ++p) {
    const int64_t lo = p == 0 ? -int64_t{ws} : p - at;
    const int64_t hi = p == size - 1 ? int64_t{ws} : p - at;
    const int64_t end = hi - lo >= K ? lo + K - 1 : hi;
    for (int64_t s = lo; s <= end; ++s) shifts.push_back(s);
    // The pixel itself may go before every copy of it.
    if (p == at && end < 0) shifts.push_back(0);
  }
}

}  // namespace

void selectNearestLiterally(const double* patches, int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K,
                            int32_t slots, double* table, double* distances, int threads) {
  parallelRanges(threads, int64_t{M} * N, [&](int64_t begin, int64_t end) {
    KeptRoom room(K);
    std::vector<int64_t> rowShifts, columnShifts;
    for (int64_t pix = begin; pix < end; ++pix) {
      const int64_t r = pix % M, c = pix / M;
      const double* own = patches + int64_t{P} * pix;
      Kept kept = room.fresh(K);
      keptShifts(r, M, ws, K, rowShifts);
      keptShifts(c, N, ws, K, columnShifts);
      for (const int64_t dr : rowShifts)
        for (const int64_t dc : columnShifts) {
          const int32_t cand = clampIndex(c + dc, N) * M + clampIndex(r + dr, M);
          const float d = patchDistance(patches + int64_t{P} * cand, own, P);
          kept.offer(d, orderOf(dr, dc, ws, d), cand);
        }
      kept.store(pix, slots, table, distances);
    }
  });
}

namespace {

inline int64_t shiftIndex(int64_t dr, int64_t dc, int32_t ws) { return (dr + ws) * (2 * int64_t{ws} + 1) + dc + ws; }

// A candidate's rank as one unique number: the distance's bits (a finite
// non-negative single orders as its bits do) above the scan position plus
// one, 0 for the pixel itself at distance 0.
inline uint64_t rankOf(float d, int64_t positionPlusOne) {
  uint32_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return uint64_t{bits} << 32 | static_cast<uint64_t>(positionPlusOne);
}

// Stripe rows [ra, rb), pixel columns [begin, end), from `full`
// ((shift*N + column)*stripeRows + row - ra): a clamped candidate takes
// the distance of the shift that reaches the border pixel. A column's rows
// take each shift in turn, so `full` is read in runs of rows. Each row
// keeps its K smallest ranks in a max-heap whose top is the bar, so a
// candidate mostly costs one comparison. Ranks are unique, so the K kept
// are the K smallest whatever the order they came in: the shifts are taken
// nearest first (`order`), whose distances are mostly the smallest, so the
// bar falls early.
void selectFromStripe(const float* full, int64_t stripeRows, int32_t M, int32_t N, int32_t ws, int32_t K,
                      int32_t slots, int64_t ra, int64_t rb, int64_t begin, int64_t end,
                      const std::vector<std::pair<int32_t, int32_t>>& order, uint64_t* ranks, uint64_t* bars,
                      int64_t* counts, double* table, double* distances) {
  const int64_t plane = int64_t{N} * stripeRows;
  const int64_t rowsHere = rb - ra;
  const int64_t room = K;
  const int64_t side = 2 * int64_t{ws} + 1;
  // A max-heap of the row's K smallest ranks so far; its top is the bar.
  auto offer = [&](int64_t i, float d, int64_t positionPlusOne) {
    if (!(d < kUnfilledSingle)) return;
    const uint64_t rank = rankOf(d, positionPlusOne);
    if (rank >= bars[i]) return;
    uint64_t* heap = ranks + i * room;
    int64_t n = counts[i];
    if (n < K) {
      int64_t at = n++;
      for (; at > 0 && heap[(at - 1) / 2] < rank; at = (at - 1) / 2) heap[at] = heap[(at - 1) / 2];
      heap[at] = rank;
      counts[i] = n;
      if (n == K) bars[i] = heap[0];
      return;
    }
    int64_t at = 0;
    for (;;) {
      int64_t child = 2 * at + 1;
      if (child >= K) break;
      if (child + 1 < K && heap[child + 1] > heap[child]) ++child;
      if (heap[child] <= rank) break;
      heap[at] = heap[child];
      at = child;
    }
    heap[at] = rank;
    bars[i] = heap[0];
  };
  for (int64_t c = begin; c < end; ++c) {
    std::fill(bars, bars + rowsHere, ~uint64_t{0});
    std::fill(counts, counts + rowsHere, int64_t{0});
    const float* column = full + c * stripeRows;
    for (const std::pair<int32_t, int32_t>& shift : order) {
      const int64_t dr = shift.first, dc = shift.second;
      // Rows whose shifted row lies in the image read shift dr itself.
      const int64_t inFirst = std::max<int64_t>(0, -dr - ra), inEnd = std::min<int64_t>(rowsHere, M - dr - ra);
      {
        const int64_t cc = clampIndex(c + dc, N);
        const int64_t positionPlusOne = (dr == 0 && dc == 0) ? -1 : (dr + ws) * side + dc + ws + 1;
        auto clamped = [&](int64_t i) {
          const int64_t r = ra + i, rr = clampIndex(r + dr, M);
          const float d = column[shiftIndex(rr - r, cc - c, ws) * plane + i];
          offer(i, d, positionPlusOne >= 0 ? positionPlusOne : (d == 0.0f ? 0 : (dr + ws) * side + dc + ws + 1));
        };
        for (int64_t i = 0; i < std::min(inFirst, rowsHere); ++i) clamped(i);
        if (positionPlusOne < 0) {
          for (int64_t i = inFirst; i < inEnd; ++i) clamped(i);
        } else {
          const float* run = column + shiftIndex(dr, cc - c, ws) * plane;
          for (int64_t i = inFirst; i < inEnd; ++i) {
            const float d = run[i];
            if (d < kUnfilledSingle && rankOf(d, positionPlusOne) < bars[i]) offer(i, d, positionPlusOne);
          }
        }
        for (int64_t i = std::max(inEnd, inFirst); i < rowsHere; ++i) clamped(i);
      }
    }
    for (int64_t i = 0; i < rowsHere; ++i) {
      uint64_t* own = ranks + i * room;
      const int64_t kept = counts[i];
      std::sort(own, own + kept);
      const int64_t r = ra + i, pix = r + c * M;
      double* slotsOut = table + int64_t{slots} * pix;
      double* out = distances == nullptr ? nullptr : distances + int64_t{slots} * pix;
      for (int64_t s = 0; s < kept; ++s) {
        const int64_t position = static_cast<int64_t>(own[s] & 0xffffffffu) - 1;
        const int64_t dr = position < 0 ? 0 : position / side - ws, dc = position < 0 ? 0 : position % side - ws;
        slotsOut[s] = static_cast<double>(clampIndex(c + dc, N) * int64_t{M} + clampIndex(r + dr, M));
        if (out != nullptr) {
          const uint32_t bits = static_cast<uint32_t>(own[s] >> 32);
          float d;
          std::memcpy(&d, &bits, sizeof d);
          out[s] = static_cast<double>(d);
        }
      }
      if (out != nullptr)
        for (int64_t s = kept; s < slots; ++s) out[s] = kUnfilledDistance;
    }
  }
}

}  // namespace

bool selectNearestInStripes(const SearchKernels& kernels, const StripeLayout& layout, const double* patches,
                            int32_t P, int32_t M, int32_t N, int32_t ws, int32_t K, int32_t slots, double* table,
                            double* distances) {
  const StripeScratch scratch = takeStripeScratch(kernels, layout, P, N, ws);
  if (scratch.block == nullptr) return false;
  const float* full = scratch.full;
  const MirrorStripeJob job{patches, P, M, N, ws, 1, table, nullptr, layout.stripeRows, layout.shiftChunks,
                            scratch.block, scratch.full};
  const int threads = static_cast<int>(layout.threads);
  std::vector<std::pair<int32_t, int32_t>> order;
  for (int32_t dr = -ws; dr <= ws; ++dr)
    for (int32_t dc = -ws; dc <= ws; ++dc) order.emplace_back(dr, dc);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.first * a.first + a.second * a.second < b.first * b.first + b.second * b.second;
  });
  const int64_t stripes = (int64_t{M} + layout.stripeRows - 1) / layout.stripeRows;
  const int64_t blockColumns = N + 2 * kMirrorPadColumns;
  recordDispatch(DispatchSite::GeneralSearch, kernels.level);
  for (int64_t stripe = 0; stripe < stripes; ++stripe) {
    parallelRanges(threads, blockColumns, [&](int64_t begin, int64_t end) {
      kernels.stripePass(job, StripePass::Fill, stripe, begin, end);
    });
    parallelRanges(threads, layout.shiftUnits, [&](int64_t begin, int64_t end) {
      kernels.stripePass(job, StripePass::Shifts, stripe, begin, end);
    });
    const int64_t ra = stripe * layout.stripeRows;
    const int64_t rb = std::min<int64_t>(ra + layout.stripeRows, M);
    parallelRanges(threads, N, [&](int64_t begin, int64_t end) {
      std::vector<uint64_t> ranks(static_cast<std::size_t>((rb - ra) * K)), bars(rb - ra);
      std::vector<int64_t> counts(rb - ra);
      selectFromStripe(full, layout.stripeRows, M, N, ws, K, slots, ra, rb, begin, end, order, ranks.data(),
                       bars.data(), counts.data(), table, distances);
    });
  }
  releaseStripeScratch(scratch);
  return true;
}

}  // namespace nlstack
