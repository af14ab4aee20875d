#!/usr/bin/env bash
# One version everywhere: VERSION, CMake's PROJECT_VERSION, the built
# nlstack_version in Octave, the package archive's name, DESCRIPTION and
# nlstack_version, CITATION.cff and the CHANGELOG's latest release; and one
# licence text (LICENSE, the package's COPYING) under one name.
# Usage: check_versions.sh <PROJECT_VERSION> <folder of the build's modules> [octave-cli]
set -euo pipefail
project_version="$1"
build_modules="$2"
octave="${3:-octave-cli}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
agree() {   # what, value
  if [ "$2" = "$version" ]; then
    echo "ok: $1 = $2"
  else
    echo "FAIL: $1 is '$2', VERSION is '$version'" >&2
    failures=$((failures + 1))
  fi
}

version="$(head -n 1 "$root/VERSION")"
agree "CMake PROJECT_VERSION" "$project_version"

built="$("$octave" --no-gui --norc --no-history --quiet --eval \
  "addpath('$build_modules'); assert(strcmp(which('nlstack_version'), fullfile('$build_modules', 'nlstack_version.m'))); printf('version=%s\n', nlstack_version())" 2>&1 | sed -n 's/^version=//p')"
agree "nlstack_version of the build" "$built"

archive="$(bash "$root/scripts/make-octave-package.sh" "$work")"
agree "package archive name" "$(basename "$archive" | sed -n 's/^nlstack-\(.*\)\.tar\.gz$/\1/p')"
tar -C "$work" -xzf "$archive"
package="$work/$(basename "$archive" .tar.gz)"
agree "package DESCRIPTION" "$(sed -n 's/^Version: *//p' "$package/DESCRIPTION")"
agree "package nlstack_version" "$("$octave" --no-gui --norc --no-history --quiet --eval \
  "addpath('$package/inst'); printf('version=%s\n', nlstack_version())" 2>&1 | sed -n 's/^version=//p')"
agree "CITATION.cff" "$(sed -n 's/^version: *"\{0,1\}\([^"]*\)"\{0,1\} *$/\1/p' "$root/CITATION.cff")"
agree "CHANGELOG.md latest release" \
  "$(grep -E '^## \[[0-9]' "$root/CHANGELOG.md" | head -n 1 | sed 's/^## \[\([^]]*\)\].*/\1/')"

licence="BSD-3-Clause"
check_licence() {   # what, value
  if [ "$2" = "$licence" ]; then echo "ok: $1 = $2"; else echo "FAIL: $1 is '$2', not $licence" >&2; failures=$((failures + 1)); fi
}
check_licence "package DESCRIPTION licence" "$(sed -n 's/^License: *//p' "$package/DESCRIPTION")"
check_licence "CITATION.cff licence" "$(sed -n 's/^license: *//p' "$root/CITATION.cff")"
if head -n 1 "$root/LICENSE" | grep -q "^BSD 3-Clause License$" && cmp -s "$root/LICENSE" "$package/COPYING"; then
  echo "ok: LICENSE is the BSD 3-Clause text and the package's COPYING"
else
  echo "FAIL: LICENSE is not the BSD 3-Clause text, or differs from the package's COPYING" >&2
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || { echo "$failures disagreement(s)" >&2; exit 1; }
echo "version $version and licence $licence agree everywhere"
