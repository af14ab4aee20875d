#!/bin/sh
# What each MATLAB module asks of the process that loads it (readelf -d,
# objdump -T). MATLAB has loaded its own libstdc++.so.6 and libgcc_s.so.1
# before any MEX file, so a module may need only: libmx and libmex; the C
# library (libc, libm, libpthread, the loader), which MATLAB takes from the
# system, at versions up to GLIBC_2.28 (RHEL 8's glibc, the oldest of the
# systems MATLAB supports); and libgcc_s's unwinder at versions up to
# GCC_4.2.0, which every libgcc_s since GCC 4.2 has. No libstdc++ (GLIBCXX_*,
# CXXABI_*) at all: the modules carry their own. Exported: mexFunction alone
# (and mexfilerequiredapiversion, which MATLAB's own build adds from R2016b
# on; the version node of mex's own map, a symbol named as its version, is
# no export). Prints each module's figures.
set -eu
[ $# -gt 0 ] || { echo "usage: $0 MODULE..." >&2; exit 2; }
status=0
newer() { [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" != "$2" ]; }  # is $1 above $2?
for module in "$@"; do
  needed=$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | tr '\n' ' ')
  versions=$(objdump -T "$module" | grep -o '(\(GLIBCXX\|CXXABI\|GCC\|GLIBC\)_[0-9.]*)' | tr -d '()' | sort -u)
  highest() { printf '%s\n' "$versions" | grep "^$1_" | sort -V | tail -n 1; }
  # objdump -T: address, flags, section, size, version, name.
  exports=$(objdump -T "$module" | awk '$2 == "g" && $0 !~ /\*UND\*/ && !($NF == $(NF - 1) && $0 ~ /\*ABS\*/) { print $NF }' | tr '\n' ' ')
  gcc=$(highest GCC)
  glibc=$(highest GLIBC)
  echo "$(basename "$(dirname "$module")")/$(basename "$module"): NEEDED ${needed}| highest GLIBC ${glibc:-none}, GCC ${gcc:-none}, GLIBCXX $(highest GLIBCXX | grep . || echo none), CXXABI $(highest CXXABI | grep . || echo none)| exports ${exports}"
  for library in $needed; do
    case $library in
      libmx.so | libmex.so | libc.so.6 | libm.so.6 | libpthread.so.0 | libgcc_s.so.1 | ld-linux-*.so.*) ;;
      *) echo "  FAIL: needs $library, which MATLAB's own copy would shadow or MATLAB lacks"; status=1 ;;
    esac
  done
  for library in libmx.so libmex.so; do
    case " $needed" in *" $library "*) ;; *) echo "  FAIL: does not need $library"; status=1 ;; esac
  done
  if [ -n "$(highest GLIBCXX)$(highest CXXABI)" ]; then
    echo "  FAIL: asks the process's libstdc++ for $(highest GLIBCXX) $(highest CXXABI)"
    status=1
  fi
  if [ -n "$gcc" ] && newer "$gcc" GCC_4.2.0; then
    echo "  FAIL: asks libgcc_s for $gcc"
    status=1
  fi
  if [ -n "$glibc" ] && newer "$glibc" GLIBC_2.28; then
    echo "  FAIL: asks the C library for $(objdump -T "$module" | awk '$0 ~ /\(GLIBC_/ { v = $(NF - 1); gsub(/[()]/, "", v); print $NF "@" v }' |
                                          while read -r call; do newer "${call#*@}" GLIBC_2.28 && printf '%s ' "$call"; done)(glibc 2.28 has none of these)"
    status=1
  fi
  extra=$(printf '%s\n' $exports | grep -v -x -e mexFunction -e mexfilerequiredapiversion | tr '\n' ' ')
  if [ -n "$extra" ] || [ -z "$exports" ]; then
    echo "  FAIL: exports ${extra:-nothing}, not mexFunction alone" | sed "s/ ,/,/"
    status=1
  fi
done
exit $status
