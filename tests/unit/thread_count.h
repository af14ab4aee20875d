// The process's thread count, for tests that check workers are joined.
#pragma once

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace nlstack::testing {

inline int threadCount() {
  int count = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) count = std::stoi(line.substr(8));
  return count;
}

// A joined thread may still be counted for a moment (under qemu-user its
// host thread is still exiting when the join returns): waits up to 5 s for
// the count to reach `expected`, and returns the last count.
inline int threadCountOnceSettledAt(int expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int count = threadCount();
  while (count != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = threadCount();
  }
  return count;
}

}  // namespace nlstack::testing
