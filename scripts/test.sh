#!/usr/bin/env bash
# Builds and runs the whole test suite: the optimized build with its unit,
# Octave and Python tests, the unit tests again under ASan+UBSan, the threaded
# ones under TSan, and a short fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/ensure-deps.sh

jobs=${NLSTACK_JOBS:-$(nproc)}
# The Python package and its tests are part of the suite: never skipped silently.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DNLSTACK_REQUIRE_PYTHON=ON
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNLSTACK_SANITIZE=ON -DNLSTACK_BUILD_BENCH=OFF
cmake --build build/sanitize -j "$jobs"
# GCC 12's AddressSanitizer takes no allocator lock across fork: a child
# forked while a parked worker frees memory can wait on that lock forever
# (seen: every thread of the child in SizeClassAllocator64::GetFromAllocator).
# The fork suite runs in the release build above, on glibc's fork-safe malloc.
ctest --test-dir build/sanitize --output-on-failure -j "$jobs" -E 'ForkWhileThreadsRun[.]'

# The worker pool and every module's split over threads under
# ThreadSanitizer: the unit-test binary alone, the tests that run phases on
# several threads. ForkWhileThreadsRun stays out: its child starts threads
# after a fork of a threaded process, which ThreadSanitizer does not support.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNLSTACK_TSAN=ON -DNLSTACK_BUILD_BENCH=OFF
cmake --build build/tsan -j "$jobs" --target nlstack_unit_tests
tsan_filter=ThreadCount.*:ParallelRanges.*:WorkerPool.*
tsan_filter+=:FastMatchingTest.*:ClampedWindowModules.*:WideSearchLayer.*:MirroredShiftThroughPeerseek.*
tsan_filter+=:MirroredThroughTiltseek.*:MirroredShiftSearch.Layouts*:MirroredTiles.Layouts*
tsan_filter+=:FastStackconvTest.*:StackfiltergradTest.*:MatchingOptionsTest.*:ColourMatchingTest.*:NlmeansTest.*:Bm3dTest.*
tsan_tests=build/tsan/tests/nlstack_unit_tests
# GCC 12's ThreadSanitizer needs its shadow memory at fixed addresses and
# stops at start on kernels that randomize mappings more widely
# (vm.mmap_rnd_bits above 28); there it runs with ASLR off.
tsan_run=()
if ! "$tsan_tests" --gtest_list_tests >/dev/null 2>&1; then
  echo "nlstack: ThreadSanitizer does not start here; running it with ASLR off"
  tsan_run=(setarch "$(uname -m)" -R)
fi
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" "${tsan_run[@]}" "$tsan_tests" --gtest_filter="$tsan_filter"

if [ -x scripts/fuzz.sh ]; then
  bash scripts/fuzz.sh --seconds "${NLSTACK_FUZZ_SECONDS:-20}"
fi
