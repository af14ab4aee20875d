#!/usr/bin/env bash
# Line coverage of matching/ and stackconv/ by the seed corpus: builds the
# fuzz targets with clang's source-based coverage (ASan+UBSan as in
# scripts/fuzz.sh), runs every seed of tests/fuzz/corpus/<module>/ once
# through its target, merges the profiles and prints the totals.
#   scripts/fuzz-coverage.sh [build dir]   (default build/coverage; NLSTACK_JOBS caps the build;
#                                          NLSTACK_COVERAGE_FILES=1 adds the per-file tables)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/coverage}
llvm_bin=/usr/lib/llvm-14/bin

modules=(peerseek tiltseek stackgather stackscatter)
targets=()
for m in "${modules[@]}"; do targets+=("nlstack_fuzz_$m"); done

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNLSTACK_FUZZ=ON \
  -DNLSTACK_BUILD_TESTS=OFF -DNLSTACK_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
cmake --build "$build" -j "${NLSTACK_JOBS:-$(nproc)}" --target "${targets[@]}" >/dev/null

rm -rf "$build/profiles"
mkdir -p "$build/profiles"
objects=()
for m in "${modules[@]}"; do
  binary="$build/tests/fuzz/nlstack_fuzz_$m"
  # -runs=0: each seed once, no mutation.
  LLVM_PROFILE_FILE="$build/profiles/$m.profraw" "$binary" -runs=0 "tests/fuzz/corpus/$m" >"$build/profiles/$m.log" 2>&1
  objects+=(-object "$binary")
done
"$llvm_bin/llvm-profdata" merge -sparse "$build"/profiles/*.profraw -o "$build/profiles/seeds.profdata"

# llvm-cov wants one binary first and the others as -object.
first=("${objects[1]}")
rest=("${objects[@]:2}")
for dir in matching stackconv; do
  total=$("$llvm_bin/llvm-cov" report "${first[@]}" "${rest[@]}" -instr-profile "$build/profiles/seeds.profdata" \
          "$PWD/$dir" | awk '$1 == "TOTAL" {print $8, $9, $10}')
  read -r lines missed percent <<<"$total"
  echo "coverage: $dir/ lines $((lines - missed)) of $lines ($percent)"
  if [ -n "${NLSTACK_COVERAGE_FILES:-}" ]; then
    "$llvm_bin/llvm-cov" report "${first[@]}" "${rest[@]}" -instr-profile "$build/profiles/seeds.profdata" "$PWD/$dir"
  fi
done
