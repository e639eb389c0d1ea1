#!/usr/bin/env bash
# Sets up the machine, builds, and runs the main job: one automatic reels
# run of orvane on the synthetic competitive match
# (tools/demowriter/scenarios/competitive.json: 10 players, 24 rounds), the
# fake game recording the highlight and real ffmpeg cutting it into a reel;
# prints the reels' paths (kept in build/main-reels).
#   bash scripts/main.sh [DEMO [STEAMID64]]
# A demo of your own is run for the player STEAMID64 (the competitive
# match's player by default).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh" >&2
work="$(mktemp -d "${TMPDIR:-/tmp}/orvane-main.XXXXXX")"
trap 'rm -rf "$work"' EXIT
if [ $# -ge 1 ]; then
  demo="$1"
  shift
else
  demo="$work/sample-competitive.dem"
  "$root/build/bin/cs2demo-write" "$root/tools/demowriter/scenarios/competitive.json" "$demo" >&2
fi
"$root/build/bin/orvane-mainjob" "$root/build/bin/orvane" "$demo" "$root/build/main-reels" "$@"
