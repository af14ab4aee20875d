#include "host/python/neighbour_layout.h"

#include <algorithm>
#include <atomic>

#include "runtime/parallel.h"

namespace nlstack::pythonhost {

bool stackFromIndices(const int64_t* indices, int64_t H, int64_t W, int64_t K, double* stack) {
  const int64_t pixels = H * W;
  std::atomic<bool> valid{true};
  const int threads = threadsForWork(static_cast<double>(pixels) * static_cast<double>(K));
  // In blocks of image rows, as a transpose: for each column of the block, each rank's run of
  // rows is one contiguous stretch of the stack, and the block's index rows stay cached.
  constexpr int64_t kBlockRows = 32;
  const int64_t blocks = (H + kBlockRows - 1) / kBlockRows;
  parallelRanges(threads, blocks, [&](int64_t firstBlock, int64_t lastBlock) {
    for (int64_t block = firstBlock; block < lastBlock; ++block) {
      const int64_t r0 = block * kBlockRows, r1 = std::min(H, r0 + kBlockRows);
      for (int64_t c = 0; c < W; ++c)
        for (int64_t n = 0; n < K; ++n) {
          double* column = stack + n * pixels + c * H;
          for (int64_t r = r0; r < r1; ++r) {
            const int64_t v = indices[(r * W + c) * K + n];
            if (v < -1 || v >= pixels) valid.store(false, std::memory_order_relaxed);
            column[r] = static_cast<double>(v < 0 ? r + c * H : v / W + (v % W) * H);
          }
        }
    }
  });
  return valid.load();
}

}  // namespace nlstack::pythonhost
