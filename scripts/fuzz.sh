#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan+UBSan, one per module and one for
# the options layer) and runs each for a bounded time from its seed corpus in
# tests/fuzz/corpus/. Fails on
# any finding: a crash, a sanitizer report, a leak, a broken call contract, a
# result that differs from the literal stages, or a call that hangs.
#   scripts/fuzz.sh [--seconds N]   (N per target, default 60; NLSTACK_JOBS caps the build)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    *) echo "usage: $0 [--seconds N]" >&2; exit 2 ;;
  esac
done

# One target per module, and one for the name-value options layer they share.
modules=(peerseek tiltseek stackgather stackscatter stackfiltergrad nlmeans noise_sigma bm3d options)
targets=()
for m in "${modules[@]}"; do targets+=("nlstack_fuzz_$m"); done

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNLSTACK_FUZZ=ON \
  -DNLSTACK_BUILD_TESTS=OFF -DNLSTACK_BUILD_BENCH=OFF
cmake --build build/fuzz -j "${NLSTACK_JOBS:-$(nproc)}" --target "${targets[@]}"

failed=()
for m in "${modules[@]}"; do
  # New inputs go to a scratch corpus; the seeds in the repository stay as they are.
  work="build/fuzz/corpus/$m"
  findings="build/fuzz/findings/$m"
  mkdir -p "$work" "$findings"
  echo "fuzz: $m for ${seconds}s"
  if ! "build/fuzz/tests/fuzz/nlstack_fuzz_$m" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$findings/" "$work" "tests/fuzz/corpus/$m" \
       >"build/fuzz/$m.log" 2>&1; then
    failed+=("$m")
    tail -n 60 "build/fuzz/$m.log"
    echo "fuzz: $m found a fault; the input is in $findings/" >&2
  else
    grep -E "^stat::number_of_executed_units" "build/fuzz/$m.log" | sed "s/^/fuzz: $m /"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: no findings"
