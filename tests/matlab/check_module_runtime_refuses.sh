#!/bin/sh
# check_module_runtime.sh fails a module that breaks its rules, naming each
# fault: the shared libstdc++, its GLIBCXX versions, a stray export, and on a
# C library that has glibc 2.34's pthread_create (Debian 12's) that call's
# version above GLIBC_2.28.
# Usage: check_module_runtime_refuses.sh CHECKER UNFLOORED_MODULE
set -u
report=$(sh "$1" "$2") && { echo "FAIL: $2 passes the check"; exit 1; }
echo "$report"
status=0
expect() {
  printf '%s\n' "$report" | grep -q -F "$1" || { echo "FAIL: the check does not say '$1'"; status=1; }
}
expect "needs libstdc++.so.6"
expect "asks the process's libstdc++ for GLIBCXX_"
expect "exports strayExport"
libc=$(ldd "$2" | awk '$1 == "libc.so.6" { print $3 }')
if objdump -T "$libc" | grep -q 'GLIBC_2[.]34 *pthread_create$'; then
  expect "pthread_create@GLIBC_2.34"
fi
exit $status
