#!/usr/bin/env bash
# Fuzzing smoke stage: builds the libFuzzer targets with clang in build-fuzz
# and runs them side by side for a bounded time:
#   cs2demo_fuzz  the demo reader, over the real demos and truncated and
#                 bit-flipped copies of them;
#   json_fuzz     the plugin's JSON reading against the stock nlohmann-json
#                 (any difference aborts), over seeds of json_fuzz_seeds.
# Any crash, hang, difference or sanitizer report fails the stage.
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
cmake --build build-fuzz -j "$jobs" --target cs2demo_fuzz json_fuzz json_fuzz_seeds

corpus="$(mktemp -d /tmp/orvane-fuzz.XXXXXX)"
json_corpus="$(mktemp -d /tmp/orvane-fuzz-json.XXXXXX)"
json_log="$(mktemp /tmp/orvane-fuzz-json.XXXXXX.log)"
json_pid=""
cleanup() {
  [ -z "$json_pid" ] || kill "$json_pid" 2>/dev/null || true
  rm -rf "$corpus" "$json_corpus" "$json_log"
}
trap cleanup EXIT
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
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
build-fuzz/bin/json_fuzz_seeds "$json_corpus" >/dev/null

# The JSON target runs in the background, as long as the reader's.
echo "fuzz: json, $(ls "$json_corpus" | wc -l) seeds, ${seconds} s"
build-fuzz/bin/json_fuzz -seed="$seed" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
  -max_len=65536 -print_final_stats=1 "$json_corpus" >"$json_log" 2>&1 &
json_pid=$!

echo "fuzz: reader, $(ls "$corpus" | wc -l) seeds, ${seconds} s"
build-fuzz/bin/cs2demo_fuzz -seed="$seed" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
  -max_len=1048576 -print_final_stats=1 "$corpus" 2>&1 | tail -n 25
status=${PIPESTATUS[0]}

json_status=0
wait "$json_pid" || json_status=$?
json_pid=""
tail -n 25 "$json_log"
failed=0
[ "$status" = 0 ] || { echo "fuzz: the reader failed on an input (status $status)"; failed=1; }
[ "$json_status" = 0 ] || { echo "fuzz: the JSON reading failed or differed from stock on an input (status $json_status)"; failed=1; }
[ "$failed" = 0 ] || exit 1
echo "fuzz: no failures"
