#!/usr/bin/env bash
# The modules CMake builds (its arguments, from MODULES) are the ones every
# other route and page names: matlab/build_nlstack.m (under Octave, if given),
# the Octave package's INDEX and Makefile, a help file and a section of
# docs/modules.md each, and every "<count> modules" of the user pages.
# Usage: check_module_list.sh <octave-cli or ""> MODULE...
set -euo pipefail
octave="$1"
shift
[ $# -gt 0 ] || { echo "usage: $0 <octave-cli or \"\"> MODULE..." >&2; exit 2; }
root="$(cd "$(dirname "$0")/../.." && pwd)"
expected="$(printf '%s\n' "$@")"
status=0
differ() {  # what, list
  if [ "$2" != "$expected" ]; then
    echo "FAIL: $1 lists $(echo $2), CMake builds $(echo $expected)"
    status=1
  fi
}

if [ -n "$octave" ]; then
  differ matlab/build_nlstack.m "$("$octave" --no-gui --norc --no-history --quiet --eval \
      "addpath('$root/matlab'); m = listed_modules('$root'); printf('%s\n', m{:, 1});" 2>/dev/null)"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
archive="$(bash "$root/scripts/make-octave-package.sh" "$work")"
tar -C "$work" -xzf "$archive"
package="$(echo "$work"/nlstack-*/)"
helpers="$(cd "$root/functions" && ls *.m | sed 's/[.]m$//') nlstack_version"
differ "the package's INDEX" "$(sed -n 's/^ \([a-z_0-9]*\)$/\1/p' "$package/INDEX" | grep -v -x -F "$(printf '%s\n' $helpers)")"
differ "the package's Makefile" "$(make -s -n -C "$package/src" MKOCTFILE=mkoctfile OCTAVE_CONFIG=echo |
                                   sed -n 's/.*--mex -o \([a-z_0-9]*\)[.]mex .*/\1/p')"
if ls "$package"/src/host/matlab_* > /dev/null 2>&1; then
  echo "FAIL: the Octave package ships MATLAB's own files:" "$package"/src/host/matlab_*
  status=1
fi

differ help/ "$(for m in "$@"; do [ -f "$root/help/$m.m" ] && echo "$m"; done)"
differ "docs/modules.md's sections" "$(sed -n 's/^## \([a-z_0-9]*\)$/\1/p' "$root/docs/modules.md" | grep -x -F "$expected")"
words=(none one two three four five six seven eight nine ten eleven twelve)
count=${words[$#]:-$#}
stale="$(grep -n -i -o -w -E "(one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|[0-9]+) (nlstack |MEX )?modules" \
         "$root/README.md" "$root/docs/modules.md" "$root/docs/matlab.md" "$root/matlab/build_nlstack.m" |
         grep -v -i -w "$count" || true)"
if [ -n "$stale" ]; then
  echo "FAIL: not $count modules:"
  echo "$stale"
  status=1
fi
[ $status -ne 0 ] || echo "the $count modules agree: $*"
exit $status
