#include "host/python/neighbour_layout.h"

#include <atomic>

#include "runtime/parallel.h"

namespace nlstack::pythonhost {

bool stackFromIndices(const int64_t* indices, int64_t H, int64_t W, int64_t K, double* stack) {
  const int64_t pixels = H * W;
  std::atomic<bool> valid{true};
  const int threads = threadsForWork(static_cast<double>(pixels) * static_cast<double>(K));
  // Split by image rows: each reads its rows' indices in order and writes K strided columns.
  parallelRanges(threads, H, [&](int64_t firstRow, int64_t lastRow) {
    for (int64_t r = firstRow; r < lastRow; ++r)
      for (int64_t c = 0; c < W; ++c) {
        const int64_t* slots = indices + (r * W + c) * K;
        const int64_t own = r + c * H;
        for (int64_t n = 0; n < K; ++n) {
          const int64_t v = slots[n];
          if (v < -1 || v >= pixels) valid.store(false, std::memory_order_relaxed);
          stack[own + n * pixels] = static_cast<double>(v < 0 ? own : v / W + (v % W) * H);
        }
      }
  });
  return valid.load();
}

}  // namespace nlstack::pythonhost
