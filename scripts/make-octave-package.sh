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
cp "$root/packaging/octave/COPYING" "$pkgdir/"
cp "$root/packaging/octave/Makefile" "$root/MODULES" "$pkgdir/src/"
# The index's module sections from MODULES, each section once, in its order.
sections="$(awk '$1 !~ /^#/ && NF {
    section = $3; for (i = 4; i <= NF; ++i) section = section " " $i
    if (!(section in members)) order[++count] = section
    members[section] = members[section] "\n " $1
  } END { for (i = 1; i <= count; ++i) printf "%s%s\n", order[i], members[order[i]] }' "$root/MODULES")"
awk -v sections="$sections" '$0 == "@MODULE_SECTIONS@" { print sections; next } { print }' \
    "$root/packaging/octave/INDEX.in" > "$pkgdir/INDEX"
# The help files end up beside the modules (see src/Makefile); the helper
# functions are plain functions of the package.
cp "$root"/help/*.m "$pkgdir/help/"
cp "$root"/functions/*.m "$pkgdir/inst/"
# The module sources (host/, runtime/ and each folder MODULES names), every
# file beside them but the CMake lists and MATLAB's own (host/matlab_*); the embedded
# test host (host/embedded/), the Python host (host/python/) and the array
# records they share (host/arrays/) stay behind.
for dir in host runtime $(awk '$1 !~ /^#/ && NF { print $2 }' "$root/MODULES" | sort -u); do
  mkdir -p "$pkgdir/src/$dir"
  find "$root/$dir" -maxdepth 1 -type f ! -name CMakeLists.txt ! -name 'matlab_*' -exec cp {} "$pkgdir/src/$dir/" \;
done

mtime=()
[ -n "${SOURCE_DATE_EPOCH:-}" ] && mtime=(--mtime="@$SOURCE_DATE_EPOCH")
tar -C "$stage" --owner=0 --group=0 --numeric-owner --sort=name "${mtime[@]}" -cf - "$name" | gzip -n -9 > "$out/$name.tar.gz"
echo "$out/$name.tar.gz"
