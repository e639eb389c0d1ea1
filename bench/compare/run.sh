#!/usr/bin/env bash
# Reads the full-size synthetic match (10 players moving every tick for 40
# minutes at 64 ticks per second) with the project's reader and with the npm
# demo parser, whole process each, and prints the median wall time and peak
# memory of RUNS runs (default 5) and their ratio. The demo parser runs on
# every core; the reader on one, so the CPU time is shown too.
#   bash bench/compare/run.sh [RUNS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
runs="${1:-5}"
work="$root/build/bench-compare"
mkdir -p "$work"
cmake --build "$root/build" --target cs2demo-write cs2demo-dump >/dev/null
python3 "$root/bench/compare/make_fullsize.py" > "$work/fullsize.json"
demo="$work/fullsize.dem"
if [ ! -f "$demo" ] || [ "$root/build/bin/cs2demo-write" -nt "$demo" ] || [ "$work/fullsize.json" -nt "$demo" ]; then
  "$root/build/bin/cs2demo-write" "$work/fullsize.json" "$demo"
fi
echo "demo: $(stat -c %s "$demo") bytes"

ours=(); theirs=()
for i in $(seq "$runs"); do
  /usr/bin/time -f "%e %M %U %S" -o "$work/t" "$root/build/bin/cs2demo-dump" "$demo" > "$work/ours.json" 2>/dev/null
  ours+=("$(cat "$work/t")")
  NODE_PATH="$root/node_modules" /usr/bin/time -f "%e %M %U %S" -o "$work/t" node "$root/bench/compare/dp2_kills.js" "$demo" > "$work/theirs.json"
  theirs+=("$(cat "$work/t")")
done

python3 - "$work" "${ours[@]}" -- "${theirs[@]}" <<'PY'
import json, statistics, sys
work, args = sys.argv[1], sys.argv[2:]
cut = args.index("--")
def parse(xs):
    t = [float(x.split()[0]) for x in xs]; m = [int(x.split()[1]) for x in xs]
    c = [float(x.split()[2]) + float(x.split()[3]) for x in xs]
    return statistics.median(t), statistics.median(m), statistics.median(c)
ot, om, oc = parse(args[:cut]); tt, tm, tc = parse(args[cut + 1:])
ok = json.load(open(work + "/ours.json"))["kills"]; tk = json.load(open(work + "/theirs.json"))
same = len(ok) == len(tk) and all(a["tick"] == b["tick"] and a["killer"] == b["killer"] and a["victim"] == b["victim"]
                                  and abs(a["killer_pos"][0] - b["killer_pos"][0]) < 0.01 for a, b in zip(ok, tk))
print(f"kills: {len(ok)} (reader) / {len(tk)} (demoparser2), {'identical' if same else 'DIFFERENT'}")
print(f"{'':14}{'wall s':>10}{'cpu s':>10}{'peak MiB':>10}   (medians)")
print(f"{'reader':14}{ot:>10.2f}{oc:>10.2f}{om / 1024:>10.1f}")
print(f"{'demoparser2':14}{tt:>10.2f}{tc:>10.2f}{tm / 1024:>10.1f}")
print(f"ratio reader/demoparser2: wall {ot / tt:.2f}, cpu {oc / tc:.2f}, peak memory {om / tm:.3f}")
PY
