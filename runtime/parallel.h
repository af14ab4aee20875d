// How many threads a call uses, and the parked workers that run its parallel
// phases. Workers never touch the host: every host call and every error stays
// on the calling thread.
#pragma once

#include <cstdint>

namespace nlstack {

// Cores this process may run on (its CPU affinity), at least 1.
int availableCores();
// The most threads a call uses: 4 x availableCores(), at most 1024.
int threadCap();

// NLSTACK_THREADS, read at every call on the calling thread: unset, empty,
// negative or malformed = availableCores(); 0 = availableCores(); N >= 1 = N,
// lowered to threadCap(). Spaces around the number are allowed.
int requestedThreads();
// Overrides NLSTACK_THREADS for the whole process, as the same number would
// (0 = availableCores(), N = N lowered to threadCap()); -1 hands the choice
// back to NLSTACK_THREADS. Returns the previous setting.
int setThreadOverride(int threads);
// The same for the calls of this thread alone, ahead of the process's
// setting (a host running tiles on several threads gives each call its count
// without touching the others' or the process's); -1: none. Returns the
// previous setting of this thread.
int setCallingThreadOverride(int threads);

// The threads for one parallel phase of about `work` elementary steps
// (pixels x candidates x P for the search, pixels x taps x B for the
// convolutions): requestedThreads(), lowered so that every thread has at
// least minimumWorkPerThread() steps, and at least 1. Small phases thus run on
// fewer threads rather than losing time to waking them. A result above 1
// also wakes that many parked workers now (the caller asks before its serial
// setup), so that they are looking for work when its first phase starts;
// they park again if none comes within their spin.
int threadsForWork(double work);
// The same count without waking anyone: for a planner weighing paths it may
// not take.
int threadsByWork(double work);
double minimumWorkPerThread();
// The tests set 0 to run small inputs on as many threads as they ask for;
// returns the previous value.
double setMinimumWorkPerThread(double steps);

// What the calling thread's calls used since clearThreadRecord(): the last
// requestedThreads() result and the most ranges any of its phases ran.
struct ThreadRecord {
  int requested = 0;
  int widest = 0;
};
ThreadRecord threadRecord();
void clearThreadRecord();

namespace detail {
// How the workers are woken and how long they and the caller spin before
// sleeping. The defaults are what the modules run; the benchmarks set the
// pool's earlier behaviour beside them (two woken by the caller and by each
// woken worker, no wake ahead). Returns the previous tuning.
struct PoolTuning {
  int wakeFanOut = 4;    // workers the caller wakes; 0: all it needs
  int workerFanOut = 0;  // workers each woken one wakes; 0: one at a time until none is left
  bool wakeAhead = true;  // threadsForWork wakes the workers for the phases to come
  int workerSpinMicroseconds = 60;
  int callerSpinMicroseconds = 30;
};
PoolTuning setPoolTuning(PoolTuning tuning);
// Wakes threads - 1 parked workers for phases to come (threadsForWork).
void wakeWorkersAhead(int threads);

using RangeFunction = void (*)(const void* body, int64_t begin, int64_t end);
// parallelRanges without the template.
void runRanges(int64_t parts, int64_t count, RangeFunction run, const void* body);
void recordPhase(int64_t parts);
}  // namespace detail

// Runs body(begin, end) over [0, count) split into parts = min(threads,
// count) contiguous ranges: range p begins at p * (count / parts) +
// min(p, count % parts), the same split whichever threads run it. Ranges are
// taken in turn by the calling thread and the parked workers, so a range may
// run on any of them (or all on the caller, when a worker is missing or
// late); the work is always done exactly once. Called from inside a range,
// or while another thread's phase holds the workers, it runs body(0, count)
// on this thread, as with one thread. Returns when every range is done; an
// exception of a range is rethrown here, on the calling thread.
template <typename Body>
void parallelRanges(int threads, int64_t count, const Body& body) {
  if (count <= 0) return;
  int64_t parts = threads < 1 ? 1 : threads;
  if (parts > count) parts = count;
  if (parts == 1) {
    detail::recordPhase(1);
    body(int64_t{0}, count);
    return;
  }
  detail::runRanges(parts, count,
                    [](const void* b, int64_t begin, int64_t end) { (*static_cast<const Body*>(b))(begin, end); },
                    &body);
}

}  // namespace nlstack
