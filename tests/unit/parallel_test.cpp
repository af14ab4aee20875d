// The thread count a call uses (NLSTACK_THREADS, the cores of the process's
// affinity, the cap by work), and the parked workers behind it: every range
// runs exactly once, nested and concurrent use runs inline without deadlock,
// a worker's error reaches the caller, the four modules give the same bits at
// every thread count and over many short calls, phases find their workers
// whether these spin, park or were woken ahead, under every wake-up tuning,
// and a forked child computes without the parent's workers, also when forked
// while they spin or wake.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "random_images.h"
#include "runtime/parallel.h"
#include "stackconv_test_support.h"
#include "test_support.h"

namespace nlstack::testing {
namespace {

using embedded::callEntry;
using embedded::makeDouble;
using embedded::makeRow;

// The unit tests ask for thread counts on images far too small to be worth
// them; without the cap by work every phase is split as asked. Tests of the
// cap restore the default floor.
class NoWorkFloor : public ::testing::Environment {
 public:
  void SetUp() override { setMinimumWorkPerThread(0); }
};
[[maybe_unused]] const auto* const noWorkFloor = ::testing::AddGlobalTestEnvironment(new NoWorkFloor);

class ScopedWorkFloor {
 public:
  explicit ScopedWorkFloor(double steps) : old_(setMinimumWorkPerThread(steps)) {}
  ~ScopedWorkFloor() { setMinimumWorkPerThread(old_); }

 private:
  double old_;
};

// NLSTACK_THREADS set (or unset) for one scope.
class ScopedThreads {
 public:
  explicit ScopedThreads(std::optional<std::string> value) {
    if (const char* old = std::getenv("NLSTACK_THREADS")) old_ = old;
    if (value)
      setenv("NLSTACK_THREADS", value->c_str(), 1);
    else
      unsetenv("NLSTACK_THREADS");
  }
  ~ScopedThreads() {
    if (old_)
      setenv("NLSTACK_THREADS", old_->c_str(), 1);
    else
      unsetenv("NLSTACK_THREADS");
  }

 private:
  std::optional<std::string> old_;
};

// The widest phase of one peerseek call on a side x side image: its patch
// extraction splits the pixels into as many ranges as threads.
int threadsOfPeerseekCall(int side, double ws) {
  embedded::resetHost();
  clearThreadRecord();
  const auto result = callEntry(peerseekEntry, 2, {makeDouble(side, side, randomValues(side * side, Values::Smooth, 5)),
                                                   makeRow({3, 3, 4}), makeRow({ws})});
  EXPECT_FALSE(result.failed) << result.message;
  return threadRecord().widest;
}

TEST(ThreadCount, FollowsTheEnvironment) {
  const int cores = availableCores(), cap = threadCap();
  ASSERT_GE(cores, 1);
  EXPECT_EQ(cap, cores > 256 ? 1024 : 4 * cores);
  struct Case {
    std::optional<std::string> value;
    int expected;
  };
  const Case cases[] = {
      {std::nullopt, cores},          {"0", cores},  {"1", 1},  {"3", 3},  {" 5 ", 5},
      {std::to_string(cap), cap},     {std::to_string(cap + 1), cap},      {"99999999999999999999", cap},
      {"-2", cores},  {"-0", cores},  {"", cores},   {"  ", cores}, {"4x", cores}, {"2.5", cores},
      {"abc", cores}, {"+4", cores},  {"0x10", cores},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("NLSTACK_THREADS=" + (c.value ? "'" + *c.value + "'" : std::string("unset")));
    ScopedThreads threads(c.value);
    // 32 x 32 pixels: more ranges than any cap up to 1024.
    EXPECT_EQ(threadsOfPeerseekCall(32, 1), c.expected);
    EXPECT_EQ(threadRecord().requested, c.expected);
  }
}

// A host's setting (Python's set_num_threads) decides in place of
// NLSTACK_THREADS, with the same meaning, until it is withdrawn (-1).
TEST(ThreadCount, HostSettingOverridesTheEnvironment) {
  const int cores = availableCores(), cap = threadCap();
  ScopedThreads threads(std::string("2"));
  const int previous = setThreadOverride(3);
  EXPECT_EQ(threadsOfPeerseekCall(32, 1), 3);
  setThreadOverride(0);
  EXPECT_EQ(threadsOfPeerseekCall(32, 1), cores);
  setThreadOverride(cap + 1);
  EXPECT_EQ(threadsOfPeerseekCall(32, 1), cap);
  EXPECT_EQ(setThreadOverride(-1), cap + 1);
  EXPECT_EQ(threadsOfPeerseekCall(32, 1), 2);
  setThreadOverride(previous);
}

// The default is the cores the process may use, not the machine's count.
TEST(ThreadCount, DefaultIsTheCoresOfTheAffinity) {
  cpu_set_t original;
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  if (CPU_COUNT(&original) < 3) GTEST_SKIP() << "needs at least 3 cores";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu)
    if (CPU_ISSET(cpu, &original)) CPU_SET(cpu, &two), ++kept;
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  ScopedThreads threads(std::nullopt);
  const int used = threadsOfPeerseekCall(32, 1);
  ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
  EXPECT_EQ(used, 2);
}

// Small phases run on fewer threads than asked, large ones on all of them.
TEST(ThreadCount, IsCappedByTheWorkOfEachPhase) {
  ScopedWorkFloor floor(200000);
  ScopedThreads threads(std::string("4"));
  EXPECT_EQ(threadsOfPeerseekCall(8, 1), 1);      // 64 pixels x 9 x 49: one thread
  EXPECT_EQ(threadsOfPeerseekCall(96, 4), 4);     // 9216 pixels x 81 x 49: all four
  EXPECT_EQ(threadsForWork(3 * 200000.0), 3);     // between: one thread per floor
  EXPECT_EQ(threadsForWork(std::nan("")), 1);
}

TEST(ParallelRanges, RunsTheContiguousSplitExactlyOnce) {
  const int64_t counts[] = {1, 2, 7, 64, 1000};
  for (int threads : {1, 2, 3, 8, 100}) {
    for (int64_t count : counts) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(count) + " items");
      const int64_t parts = threads < count ? threads : count;
      std::vector<std::atomic<int>> visits(static_cast<std::size_t>(count));
      std::vector<std::atomic<int64_t>> rangeOf(static_cast<std::size_t>(count));
      parallelRanges(threads, count, [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i) {
          visits[i] += 1;
          rangeOf[i] = begin;
        }
      });
      for (int64_t i = 0; i < count; ++i) {
        ASSERT_EQ(visits[i].load(), 1) << "item " << i;
        // Item i lies in range p of the documented split.
        int64_t p = 0;
        while (count / parts * (p + 1) + std::min(p + 1, count % parts) <= i) ++p;
        ASSERT_EQ(rangeOf[i].load(), count / parts * p + std::min(p, count % parts)) << "item " << i;
      }
    }
  }
}

// A phase whose ranges start phases of their own, and phases started from
// two threads at once: nested ones run inline, one thread's phase runs
// inline while the other holds the pool, and none deadlocks.
TEST(ParallelRanges, NestedAndConcurrentPhasesRunInline) {
  std::atomic<int64_t> inner{0};
  parallelRanges(8, 8, [&](int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end; ++i) parallelRanges(4, 100, [&](int64_t b, int64_t e) { inner += e - b; });
  });
  EXPECT_EQ(inner.load(), 800);

  std::atomic<int64_t> total{0};
  auto caller = [&] {
    for (int round = 0; round < 300; ++round)
      parallelRanges(6, 60, [&](int64_t b, int64_t e) { total += e - b; });
  };
  std::thread other(caller);
  caller();
  other.join();
  EXPECT_EQ(total.load(), 2 * 300 * 60);
}

// An exception of any range is raised on the calling thread once every range
// is done, and the pool runs the next phase as usual.
TEST(ParallelRanges, ErrorOfAWorkerReachesTheCaller) {
  std::atomic<int> done{0};
  EXPECT_THROW(parallelRanges(8, 8,
                              [&](int64_t begin, int64_t) {
                                done += 1;
                                if (begin == 5) throw std::runtime_error("range 5");
                              }),
               std::runtime_error);
  EXPECT_EQ(done.load(), 8);
  std::atomic<int64_t> covered{0};
  parallelRanges(8, 80, [&](int64_t b, int64_t e) { covered += e - b; });
  EXPECT_EQ(covered.load(), 80);
}

// One call of each module on random inputs large enough for several ranges
// in every phase; returns every output's values.
struct ModuleInputs {
  std::vector<double> image, orientation;
  StackProblem gather, scatter;
};

ModuleInputs moduleInputs(uint64_t seed) {
  ModuleInputs in;
  in.image = randomValues(45 * 38, Values::Ties, seed);
  in.orientation = randomValues(45 * 38, Values::Smooth, seed + 1);
  StackRandom rng(seed);
  const ProblemShape shape{48, 9};
  do in.gather = randomProblem(rng, false, true, shape);
  while (in.gather.MN() < 600 || in.gather.B < 1 || in.gather.Kl < 1);
  do in.scatter = randomProblem(rng, true, true, shape);
  while (in.scatter.MN() < 600 || in.scatter.B < 2 || in.scatter.Kl < 1);
  return in;
}

std::vector<std::vector<double>> callAllModules(const ModuleInputs& in) {
  std::vector<std::vector<double>> outputs;
  auto keep = [&](const embedded::CallResult& result) {
    EXPECT_FALSE(result.failed) << result.message;
    for (mxArray* out : result.outputs) outputs.push_back(out ? embedded::arrayValues(out) : std::vector<double>{});
  };
  embedded::resetHost();
  keep(callEntry(peerseekEntry, 2, {makeDouble(45, 38, in.image), makeRow({2, 1, 3}), makeRow({4})}));
  keep(callEntry(tiltseekEntry, 2,
                 {makeDouble(45, 38, in.image), makeRow({1, 2, 3}), makeDouble(45, 38, in.orientation), makeRow({3})}));
  keep(callGather(in.gather));
  keep(callScatter(in.scatter));
  embedded::resetHost();
  return outputs;
}

void expectSameOutputs(const std::vector<std::vector<double>>& expected,
                       const std::vector<std::vector<double>>& actual) {
  ASSERT_EQ(expected.size(), actual.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("output " + std::to_string(i));
    EXPECT_SAME_BITS(expected[i], actual[i]);
  }
}

TEST(WorkerPool, EveryThreadCountGivesTheSameBits) {
  for (uint64_t seed : {1u, 2u, 3u}) {
    const ModuleInputs in = moduleInputs(seed);
    std::vector<std::vector<double>> reference;
    {
      ScopedThreads threads(std::string("1"));
      reference = callAllModules(in);
    }
    for (const std::optional<std::string>& count :
         {std::optional<std::string>("2"), std::optional<std::string>("3"), std::optional<std::string>("8"),
          std::optional<std::string>()}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", NLSTACK_THREADS=" + count.value_or("unset"));
      ScopedThreads threads(count);
      expectSameOutputs(reference, callAllModules(in));
    }
  }
}

// Short calls one after another, the thread count changing between them, so
// that phases follow each other while workers are still finishing, looking
// for work or parking, and the pool grows mid-run.
TEST(WorkerPool, ManyShortCallsInARow) {
  StackRandom rng(77);
  StackProblem p;
  do p = randomProblem(rng, false, true, ProblemShape{20, 3});
  while (p.MN() < 100 || p.B < 1 || p.Kl < 1);
  std::vector<double> reference;
  {
    ScopedThreads threads(std::string("1"));
    reference = outputOf(callGather(p), p);
  }
  const char* const counts[] = {"2", "3", "8", "16", "5"};
  for (int call = 0; call < 2000; ++call) {
    ScopedThreads threads(std::string(counts[call % 5]));
    embedded::resetHost();
    const std::vector<double> out = outputOf(callGather(p), p);
    if (firstBitDifference(reference, out) != -1) {
      SCOPED_TRACE("call " + std::to_string(call));
      EXPECT_SAME_BITS(reference, out);
      break;
    }
    if (call % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(call % 3 * 50));
  }
}

// The pool's tuning set for one scope.
class ScopedTuning {
 public:
  explicit ScopedTuning(detail::PoolTuning tuning) : old_(detail::setPoolTuning(tuning)) {}
  ~ScopedTuning() { detail::setPoolTuning(old_); }

 private:
  detail::PoolTuning old_;
};

// How many of `threads` ranges of one phase ran on threads other than the
// caller, each range waiting (up to a second) until every range has started,
// so that each thread holds one range: threads - 1 when every worker the
// phase asked for came up (threads when a spinning worker beat the caller
// to its first range).
int workersInAPhase(int threads) {
  std::atomic<int> started{0}, elsewhere{0};
  const std::thread::id caller = std::this_thread::get_id();
  parallelRanges(threads, threads, [&](int64_t begin, int64_t end) {
    started += static_cast<int>(end - begin);
    if (std::this_thread::get_id() != caller) elsewhere += static_cast<int>(end - begin);
    // Ten seconds: under ThreadSanitizer the first phase's workers, started
    // then, once took over one to arrive.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (started.load() < threads && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  });
  return elsewhere.load();
}

// Phases right after one another, after the workers' spin, after a long idle
// and right after a wake ahead (with and without a phase following it): each
// wakes every worker it asks for.
TEST(WorkerPool, PhasesFindTheirWorkersAfterAnyPause) {
  using std::chrono::microseconds;
  struct Case {
    const char* name;
    microseconds pause;
    int wokenAheadFor;  // threads of a wake ahead before the phase, 0: none
  };
  const Case cases[] = {{"back to back", microseconds(0), 0},
                        {"within the spin", microseconds(50), 0},
                        {"past the spin", microseconds(2000), 0},
                        {"long idle", microseconds(50000), 0},
                        {"woken ahead after a long idle", microseconds(50000), 8},
                        {"woken ahead for fewer threads", microseconds(50000), 4},
                        {"woken ahead twice", microseconds(50000), -8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 5; ++round) {
      std::this_thread::sleep_for(c.pause);
      if (c.wokenAheadFor != 0) {
        detail::wakeWorkersAhead(std::abs(c.wokenAheadFor));
        if (c.wokenAheadFor < 0) detail::wakeWorkersAhead(-c.wokenAheadFor);
        std::this_thread::sleep_for(microseconds(round * 20));
      }
      EXPECT_GE(workersInAPhase(8), 7) << "round " << round;
    }
  }
  // A wake ahead that no phase follows: the workers park again.
  detail::wakeWorkersAhead(8);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(workersInAPhase(8), 7);
}

// Every way of waking and every spin, down to none (workers park right after
// each phase, which races every wake with a worker going to sleep): many
// short phases of changing widths, each range exactly once, a wake ahead
// now and then, and the modules' bits at the end.
TEST(WorkerPool, EveryTuningRunsEachRangeOnce) {
  struct Case {
    const char* name;
    detail::PoolTuning tuning;
  };
  const Case cases[] = {{"defaults", detail::PoolTuning{}},
                        {"caller wakes all", detail::PoolTuning{0, 0, true, 300, 200}},
                        {"tree of two", detail::PoolTuning{2, 2, false, 60, 30}},
                        {"chain", detail::PoolTuning{1, 1, true, 20, 0}},
                        {"no spin", detail::PoolTuning{4, 0, true, 0, 0}}};
  const ModuleInputs in = moduleInputs(4);
  std::vector<std::vector<double>> reference;
  {
    ScopedThreads threads(std::string("1"));
    reference = callAllModules(in);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTuning tuning(c.tuning);
    int64_t expected = 0;
    std::atomic<int64_t> covered{0};
    for (int phase = 0; phase < 3000; ++phase) {
      const int threads = 2 + phase % 13;
      if (phase % 11 == 0) detail::wakeWorkersAhead(threads);
      if (phase % 97 == 0) std::this_thread::sleep_for(std::chrono::microseconds(phase % 5 * 100));
      parallelRanges(threads, 3 * threads + phase % 3, [&](int64_t b, int64_t e) { covered += e - b; });
      expected += 3 * threads + phase % 3;
    }
    EXPECT_EQ(covered.load(), expected);
    ScopedThreads threads(std::string("8"));
    expectSameOutputs(reference, callAllModules(in));
  }
}

// True when the two ranges of a phase ran at the same time, on two threads
// (each waits up to ten seconds for the other: on a loaded machine, with
// the sanitizers and the other tests running, a woken worker took over a
// second to get a core).
bool rangesRunSideBySide() {
  std::atomic<int> running{0};
  std::atomic<bool> together{false};
  parallelRanges(2, 2, [&](int64_t, int64_t) {
    running += 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!together && std::chrono::steady_clock::now() < deadline) {
      if (running.load() == 2) together = true;
      std::this_thread::yield();
    }
    running -= 1;
  });
  return together;
}

// Every test that forks while other threads of the process run belongs to
// this suite: qemu-user and ThreadSanitizer cannot run such a child, nor can
// GCC 12's AddressSanitizer reliably (its allocator's locks are not taken
// across fork), and their scripts leave the suite out by this name.
//
// A child forked after a call has run workers has none of them: it starts
// fresh ones and gets the same bits. A hang in the child ends it by SIGALRM,
// which fails the test.
TEST(ForkWhileThreadsRun, ChildComputesWithoutTheParentsWorkers) {
  const ModuleInputs in = moduleInputs(9);
  ScopedThreads threads(std::string("8"));
  const auto reference = callAllModules(in);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60);
    bool same = true;
    for (const char* count : {"8", "1", "3"}) {
      setenv("NLSTACK_THREADS", count, 1);
      const auto outputs = callAllModules(in);
      same = same && outputs.size() == reference.size();
      for (std::size_t i = 0; same && i < outputs.size(); ++i) same = firstBitDifference(reference[i], outputs[i]) == -1;
    }
    _exit(same ? (rangesRunSideBySide() ? 0 : 2) : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the child's results differ, 2: the child has no workers";
  // The parent's workers are still there.
  expectSameOutputs(reference, callAllModules(in));
  EXPECT_TRUE(rangesRunSideBySide());
}

// Forks while the parent's workers spin after a phase, while they are
// being woken ahead, and while another thread of the parent runs phases on
// them: the child computes on fresh workers and the parent goes on.
TEST(ForkWhileThreadsRun, ChildComputesWhileWorkersSpinOrWake) {
  enum class When { AfterAPhase, WhileWokenAhead, WhileAnotherThreadRunsPhases };
  const ModuleInputs in = moduleInputs(10);
  ScopedThreads threads(std::string("8"));
  const auto reference = callAllModules(in);
  for (When when : {When::AfterAPhase, When::WhileWokenAhead, When::WhileAnotherThreadRunsPhases}) {
    SCOPED_TRACE(static_cast<int>(when));
    std::atomic<bool> stop{false};
    std::atomic<int64_t> covered{0};
    std::thread other;
    if (when == When::WhileAnotherThreadRunsPhases)
      other = std::thread([&] {
        while (!stop) parallelRanges(8, 64, [&](int64_t b, int64_t e) { covered += e - b; });
      });
    parallelRanges(8, 8, [](int64_t, int64_t) {});
    if (when == When::WhileWokenAhead) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      detail::wakeWorkersAhead(8);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(60);
      const auto outputs = callAllModules(in);
      bool same = outputs.size() == reference.size();
      for (std::size_t i = 0; same && i < outputs.size(); ++i) same = firstBitDifference(reference[i], outputs[i]) == -1;
      _exit(same ? (rangesRunSideBySide() ? 0 : 2) : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    stop = true;
    if (other.joinable()) other.join();
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the child's results differ, 2: the child has no workers";
    EXPECT_EQ(covered.load() % 64, 0);
    expectSameOutputs(reference, callAllModules(in));
  }
}

}  // namespace
}  // namespace nlstack::testing
