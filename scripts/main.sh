#!/usr/bin/env bash
# Sets up the machine, builds, and runs the main job on a demo
# (default: one of the real demos beside the checkout).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh" >&2
demo="${1:-$root/../shared/demos/14090.dem}"
exec "$root/build/bin/cs2demo-dump" "$demo"
