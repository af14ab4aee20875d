#!/usr/bin/env bash
# Builds the release archives of this checkout's HEAD from a clean clone (never
# the working tree, so nothing uncommitted or untracked gets in): the source
# archive nlstack-<version>-src.tar.gz (git archive) and the Octave package
# archive nlstack-<version>.tar.gz, both stamped with the commit's time, and
# their SHA256SUMS.
#   scripts/make-release.sh [output folder]   (default build/dist/)
# Prints the folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mkdir -p "${1:-$root/build/dist}" && cd "${1:-$root/build/dist}" && pwd)"
sha="$(git -C "$root" rev-parse HEAD)"
if [ -n "$(git -C "$root" status --porcelain)" ]; then
  echo "make-release: note: uncommitted changes are left out; the archives hold HEAD ($sha)" >&2
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
git clone -q --no-hardlinks "$root" "$work/nlstack"
git -C "$work/nlstack" -c advice.detachedHead=false checkout -q --detach "$sha"
version="$(head -n 1 "$work/nlstack/VERSION")"
export SOURCE_DATE_EPOCH="$(git -C "$work/nlstack" log -1 --format=%ct)"

src="nlstack-$version-src.tar.gz"
git -C "$work/nlstack" archive --format=tar --prefix="nlstack-$version/" HEAD | gzip -n -9 > "$out/$src"
bash "$work/nlstack/scripts/make-octave-package.sh" "$out" > /dev/null
(cd "$out" && sha256sum "$src" "nlstack-$version.tar.gz" > SHA256SUMS)
echo "make-release: nlstack $version from $sha:" >&2
sed 's/^/  /' "$out/SHA256SUMS" >&2
echo "$out"
