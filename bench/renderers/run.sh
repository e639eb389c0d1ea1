#!/usr/bin/env bash
# The renderers and the excerpt cutter, side by side with their baselines:
#   bash bench/renderers/run.sh [FRAMES] [RUNS]
# bench_renderers draws FRAMES frames (default 240) of radar and pov and has
# one-thread ffmpeg encode them; bench_cut cuts 20 s at minutes 5 and 39 of
# the full-size match (bench/compare/make_fullsize.py, written once into
# build/bench-compare) RUNS times (default 5) against a plain copy.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
frames="${1:-240}" runs="${2:-5}"
cmake --build "$root/build" --target bench_renderers bench_cut cs2demo-write >/dev/null
"$root/build/bin/bench_renderers" "$frames"
work="$root/build/bench-compare"
mkdir -p "$work"
python3 "$root/bench/compare/make_fullsize.py" > "$work/fullsize.json.new"
cmp -s "$work/fullsize.json.new" "$work/fullsize.json" 2>/dev/null || mv "$work/fullsize.json.new" "$work/fullsize.json"
rm -f "$work/fullsize.json.new"
demo="$work/fullsize.dem"
if [ ! -f "$demo" ] || [ "$root/build/bin/cs2demo-write" -nt "$demo" ] || [ "$work/fullsize.json" -nt "$demo" ]; then
  "$root/build/bin/cs2demo-write" "$work/fullsize.json" "$demo" >/dev/null
fi
echo "demo: $(stat -c %s "$demo") bytes"
for minute in 5 39; do "$root/build/bin/bench_cut" "$demo" "$minute" "$runs"; done
