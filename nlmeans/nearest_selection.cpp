/*
 * Finds each pixel's K-th smallest (distance, shift index) key by partial selection, then weighs
 * the shifts up to that key in a second pass. The shift list sets the tie-break and the summing
 * order, so distance plane n must belong to pair n of that list. The scratch is sized once and
 * overwritten by each tile.
 */
#include "nlmeans/nearest_selection.h"

#include <algorithm>

namespace nlstack {

using nlmeanskernels::kTileColumns;
using nlmeanskernels::kTileRows;

// For ws = 1 the pairs are (-1,-1), (1,1), (0,-1), (0,1), (1,-1), (-1,1), (-1,0), (1,0): the
// centre is left out because the pixel's own weight is settled after the sum.
std::vector<int32_t> shiftsInSumOrder(int32_t ws) {
  std::vector<int32_t> shifts;
  for (int32_t dc = -ws; dc <= 0; ++dc)
    for (int32_t dr = -ws; dr <= ws && !(dc == 0 && dr >= 0); ++dr) shifts.insert(shifts.end(), {dr, dc, -dr, -dc});
  return shifts;
}

NearestScratch makeNearestScratch(const nlmeanskernels::Job& job, int64_t shifts) {
  NearestScratch s;
  s.tile.resize(static_cast<std::size_t>(nlmeanskernels::tileScratchDoubles(job)));
  // One plane at least: a window of no shifts (ws = 0) still indexes from a real base.
  s.distances.resize(static_cast<std::size_t>(std::max<int64_t>(shifts, 1) * kTileRows * kTileColumns));
  s.keys.reserve(static_cast<std::size_t>(shifts));
  s.x.resize(static_cast<std::size_t>(shifts));
  s.chosen.resize(static_cast<std::size_t>(shifts));
  return s;
}

void weighNearestTile(const nlmeanskernels::Job& job, const nlmeanskernels::KernelSet& kernels,
                      const std::vector<int32_t>& shifts, int64_t tile, NearestScratch& s) {
  const int32_t r0 = static_cast<int32_t>(tile % job.tilesDown) * kTileRows;
  const int32_t c0 = static_cast<int32_t>(tile / job.tilesDown) * kTileColumns;
  const int32_t rows = std::min(kTileRows, job.M - r0);
  const int32_t cols = std::min(kTileColumns, job.N - c0);
  kernels.tileDistances(job, s.tile.data(), tile, s.distances.data());
  const int64_t plane = int64_t{cols} * rows;
  const int64_t count = static_cast<int64_t>(shifts.size() / 2);
  const double* origin = job.padded + job.margin + job.margin * job.Mp;
  const int64_t MN = int64_t{job.M} * job.N;
  for (int32_t c = 0; c < cols; ++c)
    for (int32_t i = 0; i < rows; ++i) {
      const double* d = s.distances.data() + int64_t{c} * rows + i;
      s.keys.clear();
      // NaN differs from itself, so the test drops it; left in, it would break the ordering
      // nth_element relies on.
      for (int64_t n = 0; n < count; ++n)
        if (d[n * plane] == d[n * plane]) s.keys.emplace_back(d[n * plane], static_cast<int32_t>(n));
      const std::size_t K = static_cast<std::size_t>(job.K);
      std::pair<double, int32_t> last{0.0, -1};
      if (s.keys.size() > K) {
        // K must be at least 1, since K - 1 is unsigned.
        std::nth_element(s.keys.begin(), s.keys.begin() + (K - 1), s.keys.end());
        last = s.keys[K - 1];
      } else if (!s.keys.empty()) {
        last = *std::max_element(s.keys.begin(), s.keys.end());
      }
      int64_t m = 0;
      // nth_element reorders the keys, so the kept shifts are found again by comparing with last.
      // With K = 2 and distances 5, 3, 3, 3, last is (3, 2) and shifts 1 and 2 stay.
      for (int64_t n = 0; n < count; ++n) {
        const double S = d[n * plane];
        if (!(S == S) || std::make_pair(S, static_cast<int32_t>(n)) > last) continue;
        const double y = S - job.threshold;
        s.x[m] = (0.0 > y ? 0.0 : y) * job.gain;
        s.chosen[m++] = static_cast<int32_t>(n);
      }
      kernels.expNegative(s.x.data(), s.x.data(), m);
      const int32_t r = r0 + i, col = c0 + c;
      for (int32_t ch = 0; ch < job.C; ++ch) {
        const double* image = origin + ch * job.plane;
        double num = 0.0, den = 0.0, largest = 0.0;
        for (int64_t k = 0; k < m; ++k) {
          const double w = s.x[k];
          if (!(w > 0.0)) continue;
          const int32_t n = s.chosen[k];
          num = num + w * image[(r + shifts[2 * n]) + int64_t{col + shifts[2 * n + 1]} * job.Mp];
          den = den + w;
          largest = w > largest ? w : largest;
        }
        // The pixel weighs as much as its strongest candidate; with no positive weight it gets 1,
        // which keeps the divisor above zero.
        const double own = largest > 0.0 ? largest : 1.0;
        job.out[ch * MN + r + int64_t{col} * job.M] = (num + own * image[r + int64_t{col} * job.Mp]) / (den + own);
      }
    }
}

}  // namespace nlstack
