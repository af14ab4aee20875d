#!/usr/bin/env bash
# The README's pip route, with no network: a venv over the system's packages,
# pip install --no-build-isolation of this checkout, and the installed
# package, imported from elsewhere, computing what the build's package does.
#   check_pip_install.sh PYTHON SOURCE_DIR WORK_DIR BUILD_PACKAGE_DIR
set -euo pipefail
python="$1" source="$2" work="$3" built="$4"
rm -rf "$work" && mkdir -p "$work"
"$python" -m venv --system-site-packages "$work/env"
NLSTACK_PIP_BUILD_DIR="$work/cmake" "$work/env/bin/pip" install --no-build-isolation --no-index --no-cache-dir -q "$source"
check='import numpy as np, nlstack, sys
image = np.random.default_rng(5).random((30, 20))
print(nlstack.__file__)
print(nlstack.peerseek(image, [1, 2, 3], 4, distances=True)[2].tobytes().hex()[-64:])'
cd "$work"
installed="$("$work/env/bin/python" -c "$check")"
reference="$(PYTHONPATH="$built" "$python" -c "$check")"
echo "$installed"
case "$installed" in "$work/env/"*) ;; *) echo "not the installed package" >&2; exit 1 ;; esac
[ "$(tail -n 1 <<<"$installed")" = "$(tail -n 1 <<<"$reference")" ] || { echo "installed package differs" >&2; exit 1; }
