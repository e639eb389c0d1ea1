#!/usr/bin/env bash
# Fetches the Dear ImGui source tree that both builds compile the overlay
# from: Debian's source package `imgui` of the unstable suite (Debian 12 has
# only 1.86; the overlay needs 1.92 or later), into a cache outside the clone,
# one folder per source version. A warm run needs no network. Prints the
# tree's folder as the last line of standard output; progress goes to
# standard error.
#
#   ORVANE_IMGUI_CACHE  cache folder (default /var/cache/orvane-imgui)
#
# The package is fetched with `apt-get source` through a source list and apt
# state of our own inside the cache (the system's apt configuration is not
# read or changed). apt checks the .dsc and the archives against the signed
# index; every file is checked once more against the SHA-256 sums of the .dsc
# before dpkg-source unpacks it.
set -euo pipefail
cache="${ORVANE_IMGUI_CACHE:-/var/cache/orvane-imgui}"
min_version=1.92

log() { echo "imgui: $*" >&2; }
die() { log "$*"; exit 1; }

# A tree counts when it holds the core and the two backends of the DLL.
complete() {
  local d="$1"
  [ -f "$d/.done" ] && [ -f "$d/imgui.cpp" ] && [ -f "$d/imstb_truetype.h" ] &&
    [ -f "$d/backends/imgui_impl_win32.cpp" ] && [ -f "$d/backends/imgui_impl_dx11.cpp" ]
}

# The unstable suite's source index is large; it is only needed for a fetch.
drop_index() { rm -rf "$apt_dir/lists" "$apt_dir/cache"; }

newest_cached() {
  ls -d "$cache"/imgui-* 2>/dev/null | while read -r d; do complete "$d" && echo "$d"; done |
    sort -V | tail -n 1 || true
}

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9

apt_dir="$cache/apt"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list"
          -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
          -o "Dir::State::Lists=$apt_dir/lists"
          -o "Dir::Cache=$apt_dir/cache"
          -o "Dir::State::status=$apt_dir/status"
          -o "APT::Sandbox::User=root"
          -o "Debug::NoLocking=1")

# Once a tree is cached, the index is looked at again only once a week, and a
# failure to reach the archive then keeps the cached tree.
cached="$(newest_cached)"
if [ -n "$cached" ] && [ -z "${ORVANE_IMGUI_REFRESH:-}" ]; then
  if [ -n "$(find "$cache" -maxdepth 1 -name .checked -mtime -7 2>/dev/null)" ]; then
    echo "$cached"
    exit 0
  fi
fi

command -v apt-get >/dev/null || die "apt-get is missing"
command -v dpkg-source >/dev/null || die "dpkg-source is missing (package dpkg-dev)"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
: >"$apt_dir/status"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
mirror="${ORVANE_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
echo "deb-src [signed-by=$keyring] $mirror sid main" >"$apt_dir/sources.list.new"
mv "$apt_dir/sources.list.new" "$apt_dir/sources.list"
if ! apt-get "${apt_opts[@]}" -qq update >&2; then
  [ -n "$cached" ] || die "apt-get update failed"
  drop_index
  log "the archive can't be reached, keeping $cached"
  echo "$cached"
  exit 0
fi
version="$(apt-cache "${apt_opts[@]}" showsrc --only-source imgui 2>/dev/null |
  awk '/^Version:/{print $2}' | sort -rV | head -n 1)"
[ -n "$version" ] || die "no source package imgui in the index"
dpkg --compare-versions "$version" ge "$min_version" || die "imgui $version is older than $min_version"
dir="$cache/imgui-$version"
if complete "$dir"; then
  touch "$cache/.checked"
  drop_index
  echo "$dir"
  exit 0
fi

log "fetching imgui $version"
work="$(mktemp -d "$cache/.work.XXXXXX")"
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get "${apt_opts[@]}" -qq --download-only source --only-source "imgui=$version" >&2) ||
  die "apt-get source imgui=$version failed"
dsc="$(ls "$work"/*.dsc | head -n 1)"
[ -f "$dsc" ] || die "no .dsc for imgui $version"
# The SHA-256 block of the .dsc: " <sum> <size> <file>" lines.
sums="$(awk '/^Checksums-Sha256:/{on=1; next} /^[^ ]/{on=0} on && NF==3 {print $1 "  " $3}' "$dsc")"
[ -n "$sums" ] || die "the .dsc of imgui $version lists no SHA-256 sums"
(cd "$work" && printf '%s\n' "$sums" | sha256sum --check --quiet --strict >&2) ||
  die "imgui $version does not match its .dsc"
(cd "$work" && dpkg-source --no-check -x "$(basename "$dsc")" src >/dev/null 2>&1) ||
  die "dpkg-source could not unpack imgui $version"
touch "$work/src/.done"
complete "$work/src" || die "imgui $version lacks the core or the Win32/DX11 backends"
rm -rf "$dir"
mv "$work/src" "$dir"
touch "$cache/.checked"
drop_index
log "imgui $version in $dir"
echo "$dir"
