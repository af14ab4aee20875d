// The parked workers of parallelRanges. One pool per loaded module (each
// links its own copy of the runtime), grown on demand to the widest phase
// asked for, shut down (workers woken and joined) when the host clears the
// module (through mexAtExit, told as the first workers start), or else when
// the module is unloaded or the process exits. A forked child starts with no
// pool: it makes a fresh one at its first phase and never waits on the
// parent's workers.
//
// A phase: the caller owns the pool (try-lock; anyone else runs inline),
// publishes the ranges, bumps the generation that workers wait on, wakes as
// many as it needs in one call, and takes ranges itself like any worker. A
// call that knows phases are coming (threadsForWork above 1) publishes an
// empty phase first, which wakes the parked workers while it does its
// serial setup, so that they are spinning when its first phase starts. Ranges are
// claimed with one compare-and-swap on a word holding (generation, parts,
// next range), so a worker takes part only in the phase it woke for, and the
// phase's description is read only after a claim, while the phase cannot end.
// Whoever is there takes the ranges: the caller alone when every worker is
// missing or late, so no one ever waits on a worker. The caller returns once
// every range has counted itself done; nothing of the phase is touched after.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#else
#include <condition_variable>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "runtime/parallel.h"
#include "runtime/worker_shutdown.h"

namespace nlstack {
namespace {

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Sleeping on a 32-bit word until it changes, and waking its sleepers.
#if defined(__linux__)
void sleepWhile(std::atomic<uint32_t>& word, uint32_t value) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}
// Returns how many it woke.
long wakeSleepers(std::atomic<uint32_t>& word, int count) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}
#else
std::mutex sleepMutex;
std::condition_variable sleepCondition;
void sleepWhile(std::atomic<uint32_t>& word, uint32_t value) {
  std::unique_lock<std::mutex> lock(sleepMutex);
  while (word.load() == value) sleepCondition.wait(lock);
}
long wakeSleepers(std::atomic<uint32_t>&, int count) {
  { std::lock_guard<std::mutex> lock(sleepMutex); }
  sleepCondition.notify_all();
  return count;
}
#endif

// detail::PoolTuning, read by the workers while a benchmark may change it.
struct {
  std::atomic<int> wakeFanOut{4}, workerFanOut{0};
  std::atomic<bool> wakeAhead{true};
  std::atomic<int> workerSpinMicroseconds{60}, callerSpinMicroseconds{30};
} tuning;

// How long a worker keeps looking for the next phase before it parks, and
// how long the caller spins for the last ranges before it sleeps: the
// phases of one call follow each other within this, separate calls rarely.
std::chrono::microseconds workerSpin() { return std::chrono::microseconds(tuning.workerSpinMicroseconds.load()); }
std::chrono::microseconds callerSpin() { return std::chrono::microseconds(tuning.callerSpinMicroseconds.load()); }

// Spins while pred() holds, up to `limit`; true if it stopped holding.
template <typename Pred>
bool spinWhile(const Pred& pred, std::chrono::microseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (!pred()) return true;
      cpuRelax();
    }
    if (std::chrono::steady_clock::now() - start > limit) return !pred();
  }
}

// Threads inside a phase (workers always, the caller while it runs ranges)
// run any nested parallelRanges inline.
thread_local bool insidePhase = false;

constexpr uint64_t kRangeBits = 16;  // parts and next range, each below 2^16
constexpr uint64_t kRangeMask = (uint64_t{1} << kRangeBits) - 1;

// Tells the host, once per set of workers, how to shut them down.
void registerShutdown();

class Pool {
 public:
  ~Pool() = default;

  // False when another thread owns the pool: the caller then runs inline.
  bool run(int64_t parts, int64_t count, detail::RangeFunction function, const void* body) {
    std::unique_lock<std::mutex> owner(owner_, std::try_to_lock);
    if (!owner.owns_lock()) return false;
    startWorkers(parts - 1);
    const bool comingUp = recentlyWokenAhead(parts - 1);
    aheadWanted_ = 0;
    const uint32_t generation = publish(parts, count, function, body, parts - 1, comingUp ? 1 : 0);

    insidePhase = true;
    takeRanges(generation);
    insidePhase = false;
    const uint32_t target = static_cast<uint32_t>(parts);
    auto unfinished = [&] { return done_.load(std::memory_order_acquire) < target; };
    if (!spinWhile(unfinished, callerSpin())) {
      for (uint32_t seen = done_.load(std::memory_order_acquire); seen < target;
           seen = done_.load(std::memory_order_acquire)) {
        callerSleeping_.store(1, std::memory_order_seq_cst);
        if (done_.load(std::memory_order_seq_cst) == seen) sleepWhile(done_, seen);
        callerSleeping_.store(0, std::memory_order_relaxed);
      }
    }
    if (error_) std::rethrow_exception(error_);
    return true;
  }

  // An empty phase that wakes `wanted` parked workers (and keeps spinning
  // ones spinning), so that they are up when the next phase comes; skipped
  // when another thread owns the pool.
  void wakeAhead(int64_t wanted) {
    std::unique_lock<std::mutex> owner(owner_, std::try_to_lock);
    if (!owner.owns_lock()) return;
    startWorkers(wanted);
    if (recentlyWokenAhead(wanted)) return;
    publish(1, 0, nullptr, nullptr, wanted, 0);
    aheadAt_ = std::chrono::steady_clock::now();
    aheadWanted_ = wanted;
  }

  // Wakes every worker with the stop flag and joins them.
  void shutDown() {
    std::lock_guard<std::mutex> owner(owner_);
    stop_.store(true, std::memory_order_seq_cst);
    generation_.fetch_add(1, std::memory_order_seq_cst);
    wakeSleepers(generation_, 1 << 30);
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
  }

 private:
  // True within half a spin of a wake ahead for at least `wanted` workers:
  // they are still waking each other or spinning, so that the next phase
  // needs to wake only those that parked again (a worker kept off its vCPU
  // through its spin) and the caller makes one wake call, not four.
  bool recentlyWokenAhead(int64_t wanted) const {
    return aheadWanted_ >= wanted && std::chrono::steady_clock::now() - aheadAt_ < workerSpin() / 2;
  }

  // Publishes phase (parts, count, function, body) to the workers and wakes
  // up to `wanted` of those parked, the caller itself `callerWakes` of them
  // (0: wakeFanOut); count 0 is an empty phase, which has no range to claim.
  // Returns its generation.
  uint32_t publish(int64_t parts, int64_t count, detail::RangeFunction function, const void* body, int64_t wanted,
                   int32_t callerWakes) {
    function_ = function;
    body_ = body;
    count_ = count;
    parts_ = parts;
    error_ = nullptr;
    done_.store(0, std::memory_order_relaxed);
    wakeBudget_.store(static_cast<int32_t>(wanted), std::memory_order_relaxed);
    const uint32_t generation = generation_.load(std::memory_order_relaxed) + 1;
    const uint64_t claimable = count == 0 ? 0 : uint64_t(parts);
    claim_.store(uint64_t{generation} << 32 | claimable << kRangeBits, std::memory_order_release);
    generation_.store(generation, std::memory_order_seq_cst);
    const uint32_t sleeping = sleepers_.load(std::memory_order_seq_cst);
    if (sleeping > 0) {
      const int32_t fanOut = tuning.wakeFanOut.load(std::memory_order_relaxed);
      if (fanOut > 0)
        wakeMore(callerWakes > 0 && callerWakes < fanOut ? callerWakes : fanOut);
      else
        wakeSleepers(generation_, static_cast<int>(wanted < sleeping ? wanted : sleeping));
    }
    return generation;
  }

  // Starts workers up to `wanted`; those that cannot be started are simply
  // missing, and their ranges are taken by the threads that are there.
  void startWorkers(int64_t wanted) {
    if (static_cast<int64_t>(workers_.size()) >= wanted) return;
    // Workers block every signal, so that no host signal handler ever runs
    // on one of them.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    const uint32_t generation = generation_.load(std::memory_order_relaxed);
    try {
      workers_.reserve(static_cast<std::size_t>(wanted));
      while (static_cast<int64_t>(workers_.size()) < wanted)
        workers_.emplace_back([this, generation] { workerLoop(generation); });
    } catch (...) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!workers_.empty()) registerShutdown();
  }

  void workerLoop(uint32_t seen) {
    insidePhase = true;
    for (;;) {
      // The stop flag is set before the generation moves: a worker that read
      // the last generation after the shutdown's wake must not sleep on it.
      auto unchanged = [&] {
        return generation_.load(std::memory_order_acquire) == seen && !stop_.load(std::memory_order_acquire);
      };
      if (!spinWhile(unchanged, workerSpin())) {
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        while (generation_.load(std::memory_order_seq_cst) == seen && !stop_.load(std::memory_order_seq_cst))
          sleepWhile(generation_, seen);
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
        if (tuning.wakeFanOut.load(std::memory_order_relaxed) > 0 && !stop_.load(std::memory_order_acquire)) {
          const int32_t fanOut = tuning.workerFanOut.load(std::memory_order_relaxed);
          if (fanOut > 0)
            wakeMore(fanOut);
          else
            while (wakeMore(1)) {
            }
        }
      }
      if (stop_.load(std::memory_order_acquire)) return;
      seen = generation_.load(std::memory_order_acquire);
      takeRanges(seen);
    }
  }

  // Wakes up to fanOut more of the workers the phase wants; false when none
  // is left to wake or none was asleep.
  bool wakeMore(int32_t fanOut) {
    int32_t budget = wakeBudget_.load(std::memory_order_relaxed);
    int32_t count;
    do {
      if (budget <= 0) return false;
      count = budget < fanOut ? budget : fanOut;
    } while (!wakeBudget_.compare_exchange_weak(budget, budget - count, std::memory_order_relaxed));
    return wakeSleepers(generation_, count) > 0;
  }

  // Claims and runs ranges of phase `generation` until none is left.
  void takeRanges(uint32_t generation) {
    for (;;) {
      uint64_t word = claim_.load(std::memory_order_acquire);
      uint64_t next;
      do {
        next = word & kRangeMask;
        if (static_cast<uint32_t>(word >> 32) != generation || next >= (word >> kRangeBits & kRangeMask)) return;
      } while (!claim_.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel, std::memory_order_acquire));
      // The phase cannot end while this range is claimed and not done, so
      // its description stays as published.
      const int64_t parts = parts_, count = count_;
      const int64_t p = static_cast<int64_t>(next);
      const int64_t begin = count / parts * p + (p < count % parts ? p : count % parts);
      const int64_t end = count / parts * (p + 1) + (p + 1 < count % parts ? p + 1 : count % parts);
      try {
        function_(body_, begin, end);
      } catch (...) {
        std::lock_guard<std::mutex> lock(errorMutex_);
        if (!error_) error_ = std::current_exception();
      }
      const uint32_t finished = done_.fetch_add(1, std::memory_order_acq_rel) + 1;
      if (finished == static_cast<uint32_t>(parts) && callerSleeping_.load(std::memory_order_seq_cst) != 0)
        wakeSleepers(done_, 1);
    }
  }

  std::mutex owner_;
  std::vector<std::thread> workers_;
  // The last wake ahead (owner_ held).
  std::chrono::steady_clock::time_point aheadAt_;
  int64_t aheadWanted_ = 0;
  std::atomic<uint32_t> generation_{0};
  std::atomic<uint32_t> sleepers_{0};
  std::atomic<int32_t> wakeBudget_{0};
  std::atomic<bool> stop_{false};
  alignas(64) std::atomic<uint64_t> claim_{0};
  alignas(64) std::atomic<uint32_t> done_{0};
  std::atomic<uint32_t> callerSleeping_{0};
  // The published phase.
  detail::RangeFunction function_ = nullptr;
  const void* body_ = nullptr;
  int64_t count_ = 0;
  int64_t parts_ = 0;
  std::mutex errorMutex_;
  std::exception_ptr error_;
};

std::atomic<Pool*> currentPool{nullptr};

std::atomic<ShutdownRegistrar> shutdownRegistrar{nullptr};
// Whether the host has been told since the last shutdown.
std::atomic<bool> shutdownRegistered{false};

void registerShutdown() {
  if (shutdownRegistered.exchange(true)) return;
  if (ShutdownRegistrar registrar = shutdownRegistrar.load(std::memory_order_acquire)) registrar(&shutDownWorkers);
}

Pool* pool() {
  Pool* p = currentPool.load(std::memory_order_acquire);
  if (p != nullptr) return p;
  Pool* fresh = new (std::nothrow) Pool;
  if (fresh == nullptr) return nullptr;
  if (currentPool.compare_exchange_strong(p, fresh, std::memory_order_acq_rel)) return fresh;
  delete fresh;  // another thread made one first
  return p;
}

// The child of a fork has only the forking thread: the parent's pool, its
// worker handles and any lock held at the fork are left alone, never
// destroyed or joined.
void forgetPoolInChild() { currentPool.store(nullptr); }

// Static: destroyed when the module is unloaded (dlclose) or at exit.
struct PoolLifetime {
  PoolLifetime() { pthread_atfork(nullptr, nullptr, &forgetPoolInChild); }
  ~PoolLifetime() { shutDownWorkers(); }
};
PoolLifetime lifetime;

}  // namespace

void shutDownWorkers() noexcept {
  Pool* p = currentPool.exchange(nullptr);
  if (p == nullptr) return;
  p->shutDown();
  delete p;
  shutdownRegistered.store(false);
}

void setShutdownRegistrar(ShutdownRegistrar registrar) { shutdownRegistrar.store(registrar, std::memory_order_release); }

namespace detail {

void runRanges(int64_t parts, int64_t count, RangeFunction function, const void* body) {
  if (parts > static_cast<int64_t>(kRangeMask)) parts = static_cast<int64_t>(kRangeMask);
  if (!insidePhase) {
    Pool* p = pool();
    if (p != nullptr && p->run(parts, count, function, body)) {
      recordPhase(parts);
      return;
    }
  }
  recordPhase(1);
  function(body, 0, count);
}

void wakeWorkersAhead(int threads) {
  if (threads <= 1 || insidePhase || !tuning.wakeAhead.load(std::memory_order_relaxed)) return;
  Pool* p = pool();
  if (p != nullptr) p->wakeAhead(std::min<int64_t>(threads, static_cast<int64_t>(kRangeMask)) - 1);
}

PoolTuning setPoolTuning(PoolTuning next) {
  const PoolTuning old{tuning.wakeFanOut.load(), tuning.workerFanOut.load(), tuning.wakeAhead.load(),
                       tuning.workerSpinMicroseconds.load(), tuning.callerSpinMicroseconds.load()};
  tuning.wakeFanOut = next.wakeFanOut;
  tuning.workerFanOut = next.workerFanOut;
  tuning.wakeAhead = next.wakeAhead;
  tuning.workerSpinMicroseconds = next.workerSpinMicroseconds;
  tuning.callerSpinMicroseconds = next.callerSpinMicroseconds;
  return old;
}

}  // namespace detail
}  // namespace nlstack
