#!/usr/bin/env bash
# Links a module as matlab/build_nlstack.m has MATLAB's mex link it: the
# module's objects and the compiler's libstdc++.a into one object (g++ -r,
# the glibc floor's renames applied there), its GNU-unique symbols made
# plain globals (unique_symbols_to_global.m, run by Octave) and every global
# but mexFunction localized (objcopy), then the shared object as mex makes
# it: under a version script with mex's own version node (mex_exports.map),
# with -lstdc++ as needed and every name resolved. Fails unless the one
# object keeps mexFunction as its only global symbol.
# Usage: link_like_mex.sh CXX OCTAVE_CLI OUTPUT LIBMX LIBMEX OBJECT_OR_ARCHIVE...
set -euo pipefail
cxx="$1" octave="$2" output="$3" libmx="$4" libmex="$5"
shift 5
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
linked="${output%.mexa64}_linked.o"
mkdir -p "$(dirname "$output")"
"$cxx" -r -nostdlib -Wl,@"$root/host/matlab_glibc_floor.options" -o "$linked" \
    "$@" "$("$cxx" -print-file-name=libstdc++.a)"
"$octave" --no-gui --norc --no-history --quiet \
    --eval "addpath('$root/matlab'); unique_symbols_to_global('$linked');" 2>/dev/null
objcopy --keep-global-symbol=mexFunction "$linked"
globals="$(nm -g --defined-only "$linked" | awk '{ print $NF }' | tr '\n' ' ')"
if [ "$globals" != "mexFunction " ]; then
  echo "FAIL: $linked keeps global symbols ${globals}besides mexFunction alone" >&2
  exit 1
fi
"$cxx" -shared -pthread -o "$output" "$linked" -Wl,--no-undefined -Wl,--version-script="$here/mex_exports.map" \
    -Wl,--push-state,--no-as-needed -l:libpthread.so.0 -Wl,--pop-state \
    -Wl,--as-needed "$libmx" "$libmex" -lm -lstdc++
