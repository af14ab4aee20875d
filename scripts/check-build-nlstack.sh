#!/usr/bin/env bash
# Runs matlab/build_nlstack.m itself under Octave, with a stand-in for
# MATLAB's mex (tests/matlab/fake_mex/), then checks what it built as the
# ctest checks CMake's MATLAB-route modules: the runtime each needs
# (tests/matlab/check_module_runtime.sh) and the stand-in suite, errors
# unwound by longjmp and by exception. It compiles every source once, one at
# a time (minutes), so it is not part of ctest. Needs a configured and built
# tree for the stand-in libraries and tests.
# Usage: scripts/check-build-nlstack.sh [build folder, default build/release]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
NLSTACK_STANDIN_LIB="$build/matlab-standin/lib" octave-cli --no-gui --norc --no-history --quiet \
    --eval "addpath('$root/tests/matlab/fake_mex'); addpath('$root/matlab'); build_nlstack('$out')" 2>&1 |
  grep -v -e 'shadows a core library function' -e 'ignoring const execution_exception'
ls "$out"/*.mexa64 > /dev/null
sh "$root/tests/matlab/check_module_runtime.sh" "$out"/*.mexa64
for object in "$out"/obj/export_*/*_linked.o; do
  globals="$(nm -g --defined-only "$object" | awk '{ print $NF }' | tr '\n' ' ')"
  [ "$globals" = "mexFunction " ] || { echo "FAIL: $object keeps global symbols $globals" >&2; exit 1; }
done
# The stand-in suite's CMake-route tests, over these modules instead.
NLSTACK_STANDIN_MODULES="$out" ctest --test-dir "$build" -R '^matlab_standin[.]modules[.]' --output-on-failure
echo "build_nlstack.m: every module built, loads on glibc 2.28, mexFunction its one global, the stand-in suite passes both ways"
