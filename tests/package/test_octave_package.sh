#!/usr/bin/env bash
# Builds the Octave package archive, installs it with pkg install into a fresh
# package prefix and checks the installed modules against this build's.
# Usage: test_octave_package.sh <folder of the build's .mex files> [octave-cli]
set -euo pipefail
build_modules="$1"
octave="${2:-octave-cli}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

archive="$(bash "$root/scripts/make-octave-package.sh" "$work")"
echo "archive: $archive"
cd "$work"
"$octave" --no-gui --norc --no-history --quiet --eval \
  "addpath('$here'); check_octave_package('$archive', '$work', '$build_modules')"

# The compiler sees our flags and never OpenMP's (the modules use std::thread
# only; mkoctfile adds -fopenmp by default): build the archive's sources once
# more outside pkg and read the compiler lines.
mkdir "$work/make" && tar -C "$work/make" -xzf "$archive"
cxx="$(mkoctfile -p CXX)"
make -j4 -C "$work"/make/nlstack-*/src MKOCTFILE="mkoctfile --verbose" OCTAVE_CONFIG=octave-config > "$work/make.log" 2>&1 ||
  { cat "$work/make.log"; exit 1; }
compiles=$(grep -c "^$cxx -c" "$work/make.log" || true)
if [ "$compiles" -eq 0 ] || grep "^$cxx " "$work/make.log" | grep -q -- -fopenmp ||
   grep "^$cxx -c" "$work/make.log" | grep -v -q -- -ffp-contract=off; then
  echo "FAIL: unexpected compiler flags:" >&2
  grep "^$cxx " "$work/make.log" >&2
  exit 1
fi
echo "package test passed ($compiles sources compiled without -fopenmp, with -ffp-contract=off)"
