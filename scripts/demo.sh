#!/usr/bin/env bash
# Builds the Octave modules and runs the two demos in octave-cli (NLSTACK_JOBS
# caps the build jobs).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/ensure-deps.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "${NLSTACK_JOBS:-$(nproc)}"
octave-cli --no-gui --norc --no-history --quiet --eval \
  "addpath('$PWD/build/release/octave'); addpath('$PWD/demo'); nlstack_demo; nlstack_training_demo;"
