// The nearest selection of nlmeans: each pixel weighs only its K candidates
// of smallest distance, found from the distances the kernels give per tile.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "nlmeans/nlmeans_kernels.h"

namespace nlstack {

// The shifts in the order of the weighted sums: each one before the centre
// in window column order, followed by its mirror; (dr, dc) pairs.
std::vector<int32_t> shiftsInSumOrder(int32_t ws);

// One thread's buffers for weighNearestTile.
struct NearestScratch {
  std::vector<double> tile;       // the kernels' scratch
  std::vector<double> distances;  // one plane per shift
  std::vector<std::pair<double, int32_t>> keys;
  std::vector<double> x;
  std::vector<int32_t> chosen;
};
NearestScratch makeNearestScratch(const nlmeanskernels::Job& job, int64_t shifts);

// The pixels of one tile: the candidates ranked by (distance, place in the
// sum order), NaN distances left out, the first job.K kept; their weights
// summed in the sum order as the whole window's are.
void weighNearestTile(const nlmeanskernels::Job& job, const nlmeanskernels::KernelSet& kernels,
                      const std::vector<int32_t>& shifts, int64_t tile, NearestScratch& scratch);

}  // namespace nlstack
