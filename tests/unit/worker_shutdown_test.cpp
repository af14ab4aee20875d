// The parked workers' shutdown as a host runs it: the call that starts them
// registers it through mexAtExit, once; running it joins them (running it
// again is harmless), and the next call starts new ones, registers again
// and gives the same bits.
#include <string>

#include "random_images.h"
#include "runtime/parallel.h"
#include "runtime/worker_shutdown.h"
#include "test_support.h"
#include "thread_count.h"

namespace nlstack::testing {
namespace {

TEST(WorkerShutdown, RegisteredByTheCallThatStartsWorkersAndRunAsTheHostClears) {
  shutDownWorkers();  // workers of earlier tests, started before any registrar
  embedded::resetHost();
  embedded::takeExitFunction();
  setShutdownRegistrar([](void (*shutDown)()) { mexAtExit(shutDown); });
  const double oldFloor = setMinimumWorkPerThread(0);
  const ScopedEnv threads("NLSTACK_THREADS", "4");
  const int baseline = threadCount();
  const std::vector<double> image = randomValues(40 * 40, Values::Ties, 7);
  auto run = [&] {
    const embedded::CallResult result = embedded::callEntry(
        peerseekEntry, 2, {embedded::makeDouble(40, 40, image), embedded::makeRow({2, 2, 2}), embedded::makeRow({3})});
    EXPECT_FALSE(result.failed) << result.message;
    return embedded::arrayValues(result.outputs[0]);
  };

  const std::vector<double> first = run();
  EXPECT_GT(threadCount(), baseline);
  const embedded::ExitFunction shutDown = embedded::takeExitFunction();
  ASSERT_NE(shutDown, nullptr);
  EXPECT_SAME_BITS(first, run());
  EXPECT_EQ(embedded::takeExitFunction(), nullptr) << "registered again while its workers were parked";
  for (int i = 0; i < 2; ++i) {
    shutDown();
    EXPECT_EQ(threadCountOnceSettledAt(baseline), baseline);
  }
  EXPECT_SAME_BITS(first, run());
  EXPECT_GT(threadCount(), baseline);
  EXPECT_EQ(embedded::takeExitFunction(), shutDown);

  setShutdownRegistrar(nullptr);
  setMinimumWorkPerThread(oldFloor);
  embedded::resetHost();
}

}  // namespace
}  // namespace nlstack::testing
