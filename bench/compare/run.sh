#!/usr/bin/env bash
# The reader against the npm demo parser on the full-size synthetic match
# (bench/compare/make_fullsize.py), side by side in one run, interleaved:
#   bash bench/compare/run.sh [RUNS]
# See README.md for the workloads and what each figure means.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
runs="${1:-5}"
work="$root/build/bench-compare"
mkdir -p "$work"
cmake --build "$root/build" --target cs2demo-write cs2demo-dump reader_pass >/dev/null
python3 "$root/bench/compare/make_fullsize.py" > "$work/fullsize.json.new"
if ! cmp -s "$work/fullsize.json.new" "$work/fullsize.json"; then mv "$work/fullsize.json.new" "$work/fullsize.json"; fi
demo="$work/fullsize.dem"
if [ ! -f "$demo" ] || [ "$root/build/bin/cs2demo-write" -nt "$demo" ] || [ "$work/fullsize.json" -nt "$demo" ]; then
  "$root/build/bin/cs2demo-write" "$work/fullsize.json" "$demo" >/dev/null
fi
exec python3 "$root/bench/compare/run.py" "$root" "$demo" "$runs"
