#!/usr/bin/env bash
# The README's Python section run as a user runs it: its shell commands
# as written, then its Python examples through the interpreter they name,
# with a python3 that cannot import NumPy first on PATH (as a pyenv shim
# is on our machines). The commands run in a folder that stands for the
# source tree, its build folder the real one, so the checkout stays clean.
#   check_readme_commands.sh PYTHON SOURCE_DIR BUILD_DIR WORK_DIR PIP_BUILD_DIR
set -euo pipefail
python="$1" source="$2" build="$3" work="$4" pip_build="$5"
rm -rf "$work" && mkdir -p "$work/bin" "$work/tree/build"
printf '#!/bin/sh\nexec "%s" -S "$@"\n' "$python" >"$work/bin/python3"   # no site-packages: no NumPy
chmod +x "$work/bin/python3"
for entry in "$source"/* "$source"/.git*; do
  case "${entry##*/}" in build | env) ;; *) ln -s "$entry" "$work/tree/" ;; esac
done
ln -s "$build" "$work/tree/build/release"
export PATH="$work/bin:$PATH" NLSTACK_PIP_BUILD_DIR="$pip_build"
if python3 -c "import numpy" 2>/dev/null; then echo "the first python3 on PATH imports NumPy" >&2; exit 1; fi

# The fenced blocks of the section '## Python', up to the next '## '.
blocks() {
  awk -v want="$1" '/^## /{inside = ($0 == "## Python")} inside && /^```/{fence = !fence; keep = fence && $0 == "```" want; next}
                    inside && fence && keep' "$source/README.md"
}
commands="$(blocks sh)"
examples="$(blocks python)"
[ -n "$commands" ] && [ -n "$examples" ] || { echo "no Python commands found in README.md" >&2; exit 1; }
cd "$work/tree"
echo "$commands"
bash -euo pipefail -c "$commands"
interpreter="$(grep -o '^[^ ]*python3' <<<"$commands" | head -n 1)"
echo "$examples" | "$interpreter" -
env/bin/python -c "import nlstack, numpy; print(nlstack.__file__)" | grep -q "$work/tree/env/"
