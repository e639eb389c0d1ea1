#!/usr/bin/env bash
# Fuzzing smoke stage: builds the reader's libFuzzer target with clang in
# build-fuzz and runs it for a bounded time over a seed corpus of the real
# demos and truncated and bit-flipped copies of them. Any crash, hang or
# sanitizer report fails the stage.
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
cmake --build build-fuzz -j "$jobs" --target cs2demo_fuzz

corpus="$(mktemp -d /tmp/orvane-fuzz.XXXXXX)"
trap 'rm -rf "$corpus"' EXIT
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
echo "fuzz: $(ls "$corpus" | wc -l) seeds, ${seconds} s"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
build-fuzz/bin/cs2demo_fuzz -seed="$seed" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
  -max_len=1048576 -print_final_stats=1 "$corpus" 2>&1 | tail -n 25
status=${PIPESTATUS[0]}
[ "$status" = 0 ] || { echo "fuzz: the reader failed on an input (status $status)"; exit 1; }
echo "fuzz: no failures"
