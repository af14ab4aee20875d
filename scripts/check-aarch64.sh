#!/usr/bin/env bash
# Cross-compiles the unit tests (embedded host; no Octave, no benchmarks) for
# aarch64 Linux and runs them under qemu-user, where only the portable kernels
# exist. As root it installs what is missing with apt-get; as another user it
# prints the exact command to run first.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++-aarch64-linux-gnu qemu-user googletest cmake ninja-build)
missing=()
for p in "${packages[@]}"; do
  # qemu-user-static serves as well.
  if [ "$p" = qemu-user ] && command -v qemu-aarch64-static >/dev/null 2>&1; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "nlstack: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
  else
    echo "nlstack: missing packages; install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
fi

jobs=${NLSTACK_JOBS:-$(nproc)}
root=$PWD/build/aarch64
toolchain=$PWD/cmake/aarch64-linux-gnu.cmake

# GoogleTest for the target, from Debian's sources.
cmake -S /usr/src/googletest -B "$root/googletest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$root/gtest"
cmake --build "$root/googletest" -j "$jobs"
cmake --install "$root/googletest" >/dev/null

cmake -S . -B "$root/nlstack" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DGTest_DIR="$root/gtest/lib/cmake/GTest" \
      -DNLSTACK_BUILD_OCTAVE=OFF -DNLSTACK_BUILD_MATLAB=OFF -DNLSTACK_BUILD_BENCH=OFF
cmake --build "$root/nlstack" -j "$jobs"
# What qemu-user cannot run, one suite a line with the reason beside it. A
# test that forks while other threads of the process run goes in
# ForkWhileThreadsRun, which the check below holds to.
unrunnable=(
  'ForkWhileThreadsRun[.]'  # qemu-user's own assertions fail in a child forked while other threads run
)
# Each fork() in the unit tests lies in a ForkWhileThreadsRun test.
misplaced=$(awk 'FNR == 1 { suite = "" }
                 /^TEST(_F)?\(/ { suite = $0; sub(/^TEST(_F)?\(/, "", suite); sub(/,.*/, "", suite) }
                 /[^_[:alnum:]]fork\(\)/ && suite != "ForkWhileThreadsRun" { print FILENAME ":" FNR ": in " suite }' tests/unit/*.cpp)
if [ -n "$misplaced" ]; then
  echo "nlstack: fork() outside the ForkWhileThreadsRun suite, which qemu-user cannot run:" >&2
  echo "$misplaced" >&2
  exit 1
fi
excluded=$(IFS='|'; echo "${unrunnable[*]}")

start=$(date +%s)
ctest --test-dir "$root/nlstack" --output-on-failure -j "$jobs" -E "$excluded"
echo "nlstack: aarch64 unit tests under qemu-user passed in $(( $(date +%s) - start )) s"
