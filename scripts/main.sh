#!/usr/bin/env bash
# Sets up the machine, builds, and runs the main job: the JSON export of a
# demo's kill series (default demo: one of the real demos beside the
# checkout) into a fresh temporary folder, then prints its highlights.json.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh" >&2
demos="$root/../shared/demos"
if [ ! -d "$demos" ]; then  # a checkout further down: the folder the build found
  demos="$(sed -n 's/^ORVANE_DEMOS_DIR:PATH=//p' "$root/build/CMakeCache.txt")"
fi
demo="${1:-$demos/14090.dem}"
out="$(mktemp -d "${TMPDIR:-/tmp}/orvane-main.XXXXXX")"
trap 'rm -rf "$out"' EXIT
index="$("$root/build/bin/orvane" -format json -min 1 -out "$out" "$demo")"
cat "$index"
