#!/usr/bin/env bash
# Builds the Octave package archive, installs it with pkg install into a fresh
# package prefix and checks the installed version and modules against this
# build's.
# Usage: test_octave_package.sh <folder of the build's .mex files> [octave-cli] [version]
set -euo pipefail
build_modules="$1"
octave="${2:-octave-cli}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
version="${3:-$(head -n 1 "$root/VERSION")}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

archive="$(bash "$root/scripts/make-octave-package.sh" "$work")"
echo "archive: $archive"
cd "$work"
# pkg install -verbose shows the compiler lines, read below.
if ! "$octave" --no-gui --norc --no-history --quiet --eval \
     "addpath('$here'); check_octave_package('$archive', '$work', '$build_modules', '$version')" > "$work/install.log" 2>&1; then
  cat "$work/install.log"
  exit 1
fi
grep 'match the build' "$work/install.log"

# The compiler sees our flags and never OpenMP's (the modules use std::thread
# only; mkoctfile adds -fopenmp by default).
cxx="$(mkoctfile -p CXX)"
compiles=$(grep -c "^$cxx -c" "$work/install.log" || true)
if [ "$compiles" -eq 0 ] || grep "^$cxx " "$work/install.log" | grep -q -- -fopenmp ||
   grep "^$cxx -c" "$work/install.log" | grep -v -q -- -ffp-contract=off; then
  echo "FAIL: unexpected compiler flags:" >&2
  grep "^$cxx " "$work/install.log" >&2
  exit 1
fi
echo "package test passed ($compiles sources compiled without -fopenmp, with -ffp-contract=off)"
