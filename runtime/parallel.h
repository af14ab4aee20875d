// Worker threads that live inside one call: started, joined and gone before
// the call returns. Workers never touch the host.
#pragma once

#include <cstdint>
#include <thread>
#include <vector>

namespace nlstack {

// NLSTACK_THREADS, read at every call on the calling thread: unset, empty,
// invalid or 1 means the calling thread alone; N > 1 means N threads; 0 means
// every hardware thread.
int requestedThreads();

// Runs body(begin, end) over [0, count) split into `threads` contiguous ranges,
// the first on the calling thread. If a thread cannot be started its range
// runs on the calling thread, so the work is always done exactly once.
template <typename Body>
void parallelRanges(int threads, int64_t count, const Body& body) {
  if (count <= 0) return;
  int64_t parts = threads < 1 ? 1 : threads;
  if (parts > count) parts = count;
  if (parts == 1) {
    body(int64_t{0}, count);
    return;
  }
  auto rangeBegin = [&](int64_t part) { return count / parts * part + (part < count % parts ? part : count % parts); };
  std::vector<std::thread> workers;
  std::vector<int64_t> unstarted;
  workers.reserve(static_cast<std::size_t>(parts - 1));
  for (int64_t part = 1; part < parts; ++part) {
    try {
      workers.emplace_back([&body, b = rangeBegin(part), e = rangeBegin(part + 1)] { body(b, e); });
    } catch (...) {
      unstarted.push_back(part);
    }
  }
  body(rangeBegin(0), rangeBegin(1));
  for (int64_t part : unstarted) body(rangeBegin(part), rangeBegin(part + 1));
  for (std::thread& w : workers) w.join();
}

}  // namespace nlstack
