// The thread count of a call and its cap by work (the workers: worker_pool.cpp).
#include "runtime/parallel.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace nlstack {
namespace {

// About 60 us of a convolution's work on one core (100 us of the search's):
// above what bringing a parked worker into a phase costs, its wake and the
// caches it starts with. At a fifth of this, calls of about 100 us (a 24 x 24
// stackgather with 8 kernels) ran slower on all threads than on one.
constexpr double kDefaultWorkPerThread = 1000000.0;
std::atomic<double> workPerThread{kDefaultWorkPerThread};

thread_local ThreadRecord record;

// A host's process-wide choice (Python's set_num_threads), read at every
// call in place of NLSTACK_THREADS; -1: none, NLSTACK_THREADS decides.
std::atomic<int> threadOverride{-1};
thread_local int callingThreadOverride = -1;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

int availableCores() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
#endif
  const unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 1 : static_cast<int>(hw);
}

int threadCap() {
  const int cores = availableCores();
  return cores > 256 ? 1024 : 4 * cores;
}

int requestedThreads() {
  const int cores = availableCores();
  int threads = cores;
  const int forced =
      callingThreadOverride >= 0 ? callingThreadOverride : threadOverride.load(std::memory_order_relaxed);
  if (forced > 0) threads = forced < threadCap() ? forced : threadCap();
  const char* text = forced >= 0 ? nullptr : std::getenv("NLSTACK_THREADS");
  if (text != nullptr) {
    while (isSpace(*text)) ++text;
    // Digits only (no sign): a negative or signed value is malformed.
    const bool digits = *text >= '0' && *text <= '9';
    char* end = nullptr;
    errno = 0;
    const long long n = digits ? std::strtoll(text, &end, 10) : 0;
    if (digits) {
      while (isSpace(*end)) ++end;
      if (*end == '\0') {
        const int cap = threadCap();
        if (errno == ERANGE || n > cap)
          threads = cap;
        else if (n > 0)
          threads = static_cast<int>(n);
      }
    }
  }
  record.requested = threads;
  return threads;
}

int setThreadOverride(int threads) {
  return threadOverride.exchange(threads < 0 ? -1 : threads, std::memory_order_relaxed);
}

int setCallingThreadOverride(int threads) {
  const int previous = callingThreadOverride;
  callingThreadOverride = threads < 0 ? -1 : threads;
  return previous;
}

double minimumWorkPerThread() { return workPerThread.load(std::memory_order_relaxed); }

double setMinimumWorkPerThread(double steps) {
  return workPerThread.exchange(steps > 0 ? steps : 0.0, std::memory_order_relaxed);
}

int threadsByWork(double work) {
  const int requested = requestedThreads();
  const double floor = minimumWorkPerThread();
  const double byWork = floor <= 0 ? requested : work / floor;
  if (!(byWork >= 1)) return 1;  // also NaN
  return byWork < requested ? static_cast<int>(byWork) : requested;
}

int threadsForWork(double work) {
  const int threads = threadsByWork(work);
  detail::wakeWorkersAhead(threads);
  return threads;
}

ThreadRecord threadRecord() { return record; }
void clearThreadRecord() { record = ThreadRecord{}; }

namespace detail {
void recordPhase(int64_t parts) {
  if (parts > record.widest) record.widest = static_cast<int>(parts);
}
}  // namespace detail

}  // namespace nlstack
