#!/usr/bin/env bash
# Builds the Octave package archive nlstack-<version>.tar.gz, which
# `pkg install` accepts and which compiles the five modules from source on the
# user's machine. Usage: scripts/make-octave-package.sh [output folder]
# (default build/). Prints the archive's path.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mkdir -p "${1:-$root/build}" && cd "${1:-$root/build}" && pwd)"
version="$(sed -n 's/^Version: *//p' "$root/packaging/octave/DESCRIPTION")"
name="nlstack-$version"

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
pkgdir="$stage/$name"
mkdir -p "$pkgdir/help" "$pkgdir/src"
cp "$root/packaging/octave/DESCRIPTION" "$root/packaging/octave/COPYING" "$root/packaging/octave/INDEX" "$pkgdir/"
cp "$root/packaging/octave/Makefile" "$pkgdir/src/"
# The help files end up beside the modules (see src/Makefile).
cp "$root"/help/*.m "$pkgdir/help/"
# The module sources, every file beside them but the CMake lists; the
# embedded test host (host/embedded/) stays behind.
for dir in host runtime matching stackconv; do
  mkdir -p "$pkgdir/src/$dir"
  find "$root/$dir" -maxdepth 1 -type f ! -name CMakeLists.txt -exec cp {} "$pkgdir/src/$dir/" \;
done

tar -C "$stage" --owner=0 --group=0 --sort=name -czf "$out/$name.tar.gz" "$name"
echo "$out/$name.tar.gz"
