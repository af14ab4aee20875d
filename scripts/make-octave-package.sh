#!/usr/bin/env bash
# Builds the Octave package archive nlstack-<version>.tar.gz, which
# `pkg install` accepts and which compiles the modules from source on the
# user's machine; the version is the one in VERSION. With SOURCE_DATE_EPOCH set
# (scripts/make-release.sh sets the commit's time) the archive is reproducible.
# Usage: scripts/make-octave-package.sh [output folder] (default build/).
# Prints the archive's path.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mkdir -p "${1:-$root/build}" && cd "${1:-$root/build}" && pwd)"
version="$(head -n 1 "$root/VERSION")"
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "VERSION: not a version: '$version'" >&2; exit 1; }
name="nlstack-$version"

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
pkgdir="$stage/$name"
mkdir -p "$pkgdir/help" "$pkgdir/src" "$pkgdir/inst"
sed "s/@NLSTACK_VERSION@/$version/g" "$root/packaging/octave/DESCRIPTION" > "$pkgdir/DESCRIPTION"
sed "s/@NLSTACK_VERSION@/$version/g" "$root/packaging/nlstack_version.m.in" > "$pkgdir/inst/nlstack_version.m"
grep -q "^Version: $version\$" "$pkgdir/DESCRIPTION" || { echo "DESCRIPTION: no Version line to fill" >&2; exit 1; }
cp "$root/packaging/octave/COPYING" "$root/packaging/octave/INDEX" "$pkgdir/"
cp "$root/packaging/octave/Makefile" "$pkgdir/src/"
# The help files end up beside the modules (see src/Makefile).
cp "$root"/help/*.m "$pkgdir/help/"
# The module sources, every file beside them but the CMake lists; the
# embedded test host (host/embedded/), the Python host (host/python/) and
# the array records they share (host/arrays/) stay behind.
for dir in host runtime matching stackconv nlmeans; do
  mkdir -p "$pkgdir/src/$dir"
  find "$root/$dir" -maxdepth 1 -type f ! -name CMakeLists.txt -exec cp {} "$pkgdir/src/$dir/" \;
done

mtime=()
[ -n "${SOURCE_DATE_EPOCH:-}" ] && mtime=(--mtime="@$SOURCE_DATE_EPOCH")
tar -C "$stage" --owner=0 --group=0 --numeric-owner --sort=name "${mtime[@]}" -cf - "$name" | gzip -n -9 > "$out/$name.tar.gz"
echo "$out/$name.tar.gz"
