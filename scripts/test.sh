#!/usr/bin/env bash
# Builds and runs the whole test suite: the optimized build with its unit,
# Octave and Python tests, the unit tests again under ASan+UBSan, and a short fuzz run.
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
ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

if [ -x scripts/fuzz.sh ]; then
  bash scripts/fuzz.sh --seconds "${NLSTACK_FUZZ_SECONDS:-20}"
fi
