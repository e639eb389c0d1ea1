#!/usr/bin/env bash
# Sets up the machine, builds, and runs the main job: the JSON export of a
# demo's kill series into a fresh temporary folder, then prints its
# highlights.json. Without a demo it writes the sample competitive match
# (tools/demowriter/scenarios/competitive.json: 10 players, 24 rounds) and
# exports that; the series found are listed on the way.
#   bash scripts/main.sh [DEMO]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh" >&2
out="$(mktemp -d "${TMPDIR:-/tmp}/orvane-main.XXXXXX")"
trap 'rm -rf "$out"' EXIT
if [ $# -ge 1 ]; then
  demo="$1"
else
  demo="$out/sample-competitive.dem"
  "$root/build/bin/cs2demo-write" "$root/tools/demowriter/scenarios/competitive.json" "$demo" >&2
fi
index="$("$root/build/bin/orvane" -format json -min 1 -out "$out/export" "$demo")"
cat "$index"
