#!/usr/bin/env bash
# Fuzzing smoke stage: builds the libFuzzer targets with clang in build-fuzz
# and runs them side by side for a bounded time: the reader and the excerpt
# cutter over a seed corpus of the real demos and truncated and bit-flipped
# copies of them, the map-mesh reader (with a small drawing) over the test
# meshes and damaged copies, and the plugin's JSON reading against the stock
# nlohmann-json (json_fuzz: any difference aborts) over the texts of
# json_fuzz_seeds. Any crash, hang, difference or sanitizer report fails the
# stage.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
jobs="${ORVANE_JOBS:-8}"
[ "$jobs" -le 8 ] || jobs=8
seconds="${ORVANE_FUZZ_SECONDS:-60}"
# A fixed seed keeps CI repeatable; set ORVANE_FUZZ_SEED=0 for a random one.
seed="${ORVANE_FUZZ_SEED:-1}"

demos=""
if [ -f build/CMakeCache.txt ]; then
  demos="$(sed -n 's/^ORVANE_DEMOS_DIR:PATH=//p' build/CMakeCache.txt)"
fi
[ -n "$demos" ] && [ -d "$demos" ] || demos="$(cd "$root/.." && pwd)/shared/demos"
[ -d "$demos" ] || demos="$(cd "$root/../.." && pwd)/shared/demos"

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DORVANE_FUZZ=ON -DORVANE_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target cs2demo_fuzz cut_fuzz mesh_fuzz awmh-tool \
  json_fuzz json_fuzz_seeds

corpus="$(mktemp -d /tmp/orvane-fuzz.XXXXXX)"
meshes="$(mktemp -d /tmp/orvane-fuzz-mesh.XXXXXX)"
logs="$(mktemp -d /tmp/orvane-fuzz-logs.XXXXXX)"
texts="$(mktemp -d /tmp/orvane-fuzz-json.XXXXXX)"
trap 'rm -rf "$corpus" "$meshes" "$logs" "$texts"' EXIT
python3 - "$demos" "$corpus" <<'PY'
import os, random, sys
src, dst = sys.argv[1], sys.argv[2]
rng = random.Random(1227)
for name in sorted(os.listdir(src)):
    if not name.endswith(".dem"):
        continue
    data = open(os.path.join(src, name), "rb").read()
    stem = name[:-4]
    open(os.path.join(dst, stem), "wb").write(data)
    for i, frac in enumerate((0.001, 0.05, 0.3, 0.7, 0.99)):
        open(os.path.join(dst, f"{stem}-cut{i}"), "wb").write(data[: max(1, int(len(data) * frac))])
    for i in range(4):
        b = bytearray(data)
        for _ in range(1 + i * 3):
            at = rng.randrange(16, len(b))
            b[at] ^= 1 << rng.randrange(8)
        open(os.path.join(dst, f"{stem}-flip{i}"), "wb").write(bytes(b))
PY
build-fuzz/bin/awmh room "$meshes/room" >/dev/null
build-fuzz/bin/awmh arena "$meshes/arena" >/dev/null
python3 - "$meshes" <<'PY'
import os, random, struct, sys
d = sys.argv[1]
rng = random.Random(1227)
for name in ("room", "arena"):
    data = open(os.path.join(d, name), "rb").read()
    for i in range(6):
        b = bytearray(data)
        for _ in range(1 + i * 2):
            at = rng.randrange(8, len(b))
            b[at] ^= 1 << rng.randrange(8)
        open(os.path.join(d, f"{name}-flip{i}"), "wb").write(bytes(b))
    open(os.path.join(d, f"{name}-cut"), "wb").write(data[:-7])
# A triangle of huge but allowed coordinates, and one whose vertex is NaN.
for tag, x in (("huge", 1048576.0), ("nan", float("nan"))):
    body = struct.pack("<4sIII", b"AWMH", 1, 3, 1) + struct.pack("<9f", 0, 0, 0, x, 0, 5, 0, -x, 9) + struct.pack("<3I", 0, 1, 2)
    open(os.path.join(d, tag), "wb").write(body)
PY
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
build-fuzz/bin/json_fuzz_seeds "$texts" >/dev/null
echo "fuzz: $(ls "$corpus" | wc -l) demo seeds, $(ls "$meshes" | wc -l) mesh seeds, $(ls "$texts" | wc -l) JSON seeds, ${seconds} s each, side by side"
# run NAME CORPUS MAX_LEN: one target in the background, its log in $logs.
pids=()
run() {
  # A private copy of the corpus: libFuzzer adds what it finds to it.
  local dir="$logs/$1-corpus"
  cp -r "$2" "$dir"
  build-fuzz/bin/"$1" -seed="$seed" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -max_len="$3" -print_final_stats=1 "$dir" >"$logs/$1.log" 2>&1 &
  pids+=("$!:$1")
}
run cs2demo_fuzz "$corpus" 1048576
run cut_fuzz "$corpus" 1048576
run mesh_fuzz "$meshes" 65536
run json_fuzz "$texts" 65536
failed=0
for entry in "${pids[@]}"; do
  pid="${entry%%:*}" name="${entry#*:}"
  if wait "$pid"; then
    echo "fuzz: $name: no failures ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$logs/$name.log" | grep -o '[0-9]*$') runs)"
  else
    echo "fuzz: $name failed on an input:"
    tail -n 25 "$logs/$name.log"
    failed=1
  fi
done
[ "$failed" = 0 ] || exit 1
echo "fuzz: no failures"
