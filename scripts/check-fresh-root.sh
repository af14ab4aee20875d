#!/usr/bin/env bash
# Checks the README on a new machine: a minimal Debian 12 root made by
# debootstrap (cached once as a tarball, every run unpacks a new copy), a git
# clone of this checkout's HEAD in it, and the README's set-up commands run
# there as root in a chroot, each timed; the demo's pictures are copied out.
# Then a second new root installs the Octave package archive of
# scripts/make-release.sh with pkg install, as the README's package section
# says, and calls a module from it.
#   scripts/check-fresh-root.sh [--only demo|test|package]... [--keep] [--output DIR]
#                               [--refresh] [--mirror URL]
# Needs root, debootstrap and git. NLSTACK_JOBS and NLSTACK_FUZZ_SECONDS are
# passed into the root when set. Exits 0 only when every step passed.
set -euo pipefail
# One block, read whole before it runs: editing this file during a run is safe.
{
repo="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
  echo "usage: $0 [--only demo|test|package]... [--keep] [--output DIR] [--refresh] [--mirror URL]" >&2
  exit 2
}
steps=()
keep=0
refresh=0
output=""
mirror=""
while [ $# -gt 0 ]; do
  case "$1" in
    --only) case "${2:-}" in demo|test|package) steps+=("$2") ;; *) usage ;; esac; shift 2 ;;
    --keep) keep=1; shift ;;
    --refresh) refresh=1; shift ;;
    --output) [ $# -ge 2 ] || usage; output="$2"; shift 2 ;;
    --mirror) [ $# -ge 2 ] || usage; mirror="$2"; shift 2 ;;
    *) usage ;;
  esac
done
[ ${#steps[@]} -gt 0 ] || steps=(demo test package)
wants() { local s; for s in "${steps[@]}"; do [ "$s" = "$1" ] && return 0; done; return 1; }

[ "$(id -u)" -eq 0 ] || { echo "fresh-root: run as root (debootstrap, mount and chroot need it)" >&2; exit 2; }
for tool in debootstrap git chroot; do
  command -v "$tool" >/dev/null 2>&1 && continue
  if [ "$tool" = debootstrap ] && command -v apt-get >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap >/dev/null ||
      { apt-get update -q >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap >/dev/null; }
  else
    echo "fresh-root: $tool is missing" >&2; exit 2
  fi
done

# The mirror this machine's apt uses for bookworm (deb822 or one-line sources).
apt_mirror() {
  local suite="$1"
  cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk -v suite="$suite" '
    /^[[:space:]]*$/ { if (found && uri != "") { print uri; exit } found = 0; uri = ""; next }
    /^URIs:/ { uri = $2 }
    /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite) found = 1 }
    END { if (found && uri != "") print uri }' | head -n 1 | grep . && return 0
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    sed -E 's/\[[^]]*\]//' | awk -v suite="$suite" '$1 == "deb" && $3 == suite { print $2; exit }' | grep . && return 0
  return 1
}
[ -n "$mirror" ] || mirror="$(apt_mirror bookworm || echo http://deb.debian.org/debian)"
security="$(apt_mirror bookworm-security || echo http://deb.debian.org/debian-security)"

cache="${XDG_CACHE_HOME:-$HOME/.cache}/nlstack"
pristine="$cache/debian-bookworm-minbase-$(dpkg --print-architecture).tar.gz"
sha="$(git -C "$repo" rev-parse HEAD)"
stamp="$(date -u +%Y%m%dT%H%M%SZ)"
[ -n "$output" ] || output="$repo/build/fresh-root/$stamp"
mkdir -p "$output"
output="$(cd "$output" && pwd)"
if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
  echo "fresh-root: note: the working tree has uncommitted changes; the roots get HEAD ($sha) only"
fi

roots=()
# Unmounts everything below a root, then removes it (or keeps it with --keep).
release_root() {
  local root="$1" m
  [ -d "$root" ] || return 0
  # Innermost first; a busy mount is detached lazily so that nothing of the
  # host's /dev, /proc or /sys is still below the root when it is removed.
  for m in $(awk -v r="$root/" 'index($2, r) == 1 { print $2 }' /proc/self/mounts | sort -r); do
    umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true
  done
  if awk -v r="$root/" 'index($2, r) == 1 { found = 1 } END { exit !found }' /proc/self/mounts; then
    echo "fresh-root: $root still has mounts; left in place" >&2
  elif [ "$keep" -eq 1 ]; then
    echo "fresh-root: kept $root"
  else
    rm -rf --one-file-system "$root"
  fi
}
snapshot=""
cleanup() {
  local root
  for root in "${roots[@]}"; do release_root "$root"; done
  [ -z "$snapshot" ] || rm -rf "$snapshot"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

make_pristine() {
  local tmp
  tmp="$(mktemp -d "${TMPDIR:-/var/tmp}/nlstack-debootstrap.XXXXXX")"
  roots+=("$tmp")
  echo "fresh-root: debootstrap bookworm (minbase) from $mirror"
  debootstrap --variant=minbase bookworm "$tmp" "$mirror" > "$output/debootstrap.log" 2>&1 ||
    { tail -n 20 "$output/debootstrap.log" >&2; echo "fresh-root: debootstrap failed" >&2; exit 1; }
  # The sources of a new Debian 12 installation.
  cat > "$tmp/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
EOF
  chroot "$tmp" apt-get clean
  rm -rf "$tmp"/var/lib/apt/lists/*
  mkdir -p "$cache"
  tar --numeric-owner -C "$tmp" -czf "$pristine.part.$$" .
  mv "$pristine.part.$$" "$pristine"
  rm -rf --one-file-system "$tmp"
  echo "fresh-root: pristine root cached in $pristine"
}
if [ "$refresh" -eq 1 ] || [ ! -s "$pristine" ]; then make_pristine; fi

# A new copy of the pristine root with /proc, /dev and /sys mounted, in $root.
new_root() {
  root="$(mktemp -d "${TMPDIR:-/var/tmp}/nlstack-root.XXXXXX")"
  roots+=("$root")
  tar --numeric-owner -C "$root" -xzf "$pristine"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount --make-rslave "$root/dev"
  mount --rbind /sys "$root/sys"
  mount --make-rslave "$root/sys"
}

# Runs a command line in the root as root, with a login-like environment.
passthrough=()
for var in NLSTACK_JOBS NLSTACK_FUZZ_SECONDS; do
  [ -n "${!var:-}" ] && passthrough+=("$var=${!var}")
done
in_root() {
  local root="$1" dir="$2" line="$3"
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "${passthrough[@]}" \
    /bin/bash -c "cd '$dir' && $line"
}

results=()
failed=0
# Runs one step, logs it to $output/<name>.log, records its status and time.
run_step() {
  local name="$1" root="$2" dir="$3" line="$4" start status=0 seconds
  echo "fresh-root: [$name] $line"
  start=$(date +%s)
  in_root "$root" "$dir" "$line" > "$output/$name.log" 2>&1 || status=$?
  seconds=$(( $(date +%s) - start ))
  results+=("$(printf '%-8s exit %-3s %4d s  %s' "$name" "$status" "$seconds" "$line")")
  echo "fresh-root: [$name] exit $status after ${seconds}s (log: $output/$name.log)"
  if [ "$status" -ne 0 ]; then
    failed=1
    tail -n 30 "$output/$name.log" | sed "s/^/  $name| /"
  fi
  return 0
}

# The commands of the README's set-up block (of the commit cloned), exactly as written there.
readme_setup_commands() {
  awk '/^## Set-up/ { section = 1; next } /^## / { section = 0 }
       section && /^```sh/ { block = 1; next } block && /^```/ { exit }
       block { sub(/[[:space:]]*#.*/, ""); if ($0 != "") print }' <(git -C "$repo" show "$sha:README.md")
}

if wants demo || wants test; then
  mapfile -t commands < <(readme_setup_commands)
  [ ${#commands[@]} -gt 0 ] || { echo "fresh-root: no commands in the README's set-up block" >&2; exit 1; }
  new_root
  echo "fresh-root: new root $root, clone of $sha"
  git clone -q --no-hardlinks "$repo" "$root/root/nlstack"
  git -C "$root/root/nlstack" -c advice.detachedHead=false checkout -q --detach "$sha"
  for line in "${commands[@]}"; do
    case "$line" in
      *demo.sh*) wants demo || continue; name=demo ;;
      *test.sh*) wants test || continue; name=test ;;
      *) name="$(basename "${line%% *}")" ;;
    esac
    run_step "$name" "$root" /root/nlstack "$line"
    if [ "$name" = demo ]; then
      for png in montage.png energy.png; do
        if [ -f "$root/root/nlstack/demo/output/$png" ]; then
          cp "$root/root/nlstack/demo/output/$png" "$output/"
        else
          echo "fresh-root: [demo] $png was not written" >&2; failed=1
        fi
      done
    fi
  done
  release_root "$root"
fi

if wants package; then
  # The archives come from a clean clone of HEAD, as a release would.
  # From a clone at the commit checked, so that a commit made meanwhile does not get in.
  snapshot="$(mktemp -d)"
  git clone -q --no-hardlinks "$repo" "$snapshot/nlstack"
  git -C "$snapshot/nlstack" -c advice.detachedHead=false checkout -q --detach "$sha"
  echo "fresh-root: [release] scripts/make-release.sh $output/release"
  bash "$snapshot/nlstack/scripts/make-release.sh" "$output/release" > "$output/release.log" 2>&1 ||
    { cat "$output/release.log" >&2; echo "fresh-root: make-release.sh failed" >&2; exit 1; }
  version="$(head -n 1 "$snapshot/nlstack/VERSION")"
  archive="$output/release/nlstack-$version.tar.gz"
  [ -s "$archive" ] || { echo "fresh-root: $archive missing" >&2; exit 1; }
  # The package section's apt-get command, as a user would type it as root.
  install_line="$(awk '/^## Octave package/ { section = 1; next } /^## / { section = 0 }
                       section && /apt-get install/ { gsub(/sudo[[:space:]]+/, ""); sub(/^[[:space:]]+/, ""); print; exit }' <(git -C "$repo" show "$sha:README.md"))"
  [ -n "$install_line" ] || { echo "fresh-root: no apt-get install line in the README's package section" >&2; exit 1; }
  new_root
  echo "fresh-root: new root $root for the package"
  mkdir -p "$root/root/pkgtest"
  cp "$archive" "$root/root/pkgtest/"
  run_step apt "$root" /root/pkgtest "export DEBIAN_FRONTEND=noninteractive; ${install_line}"
  run_step package "$root" /root/pkgtest \
    "octave-cli --no-gui --norc --quiet --eval \"pkg install nlstack-$version.tar.gz; pkg load nlstack; [t, patches] = peerseek(magic(6), [1 1 1], 2); disp(size(t)); v = nlstack_version; printf('nlstack_version: %s\\n', v); assert(strcmp(v, '$version'))\""
  if ! grep -Eq '^ +3 +36$' "$output/package.log" || ! grep -q "^nlstack_version: $version\$" "$output/package.log"; then
    echo "fresh-root: [package] unexpected output (want '3 36' and nlstack_version: $version)" >&2
    failed=1
  fi
fi

echo
echo "fresh-root: summary (clone of $sha on Debian 12, $(dpkg --print-architecture))"
printf '  %s\n' "${results[@]}"
if wants demo; then echo "fresh-root: pictures and logs in $output"; else echo "fresh-root: logs in $output"; fi
[ "$failed" -eq 0 ] && echo "fresh-root: all steps passed" || echo "fresh-root: FAILED" >&2
exit "$failed"
}
