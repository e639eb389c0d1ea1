#!/usr/bin/env bash
# Fuzzing smoke stage: builds the libFuzzer targets with clang in
# build-fuzz (the demo reader, whole, side by side against one thread
# (where any difference aborts), and each layer: frames, string tables,
# send tables, field paths and decoders, entity updates, game events; the
# demo intake's decompressors; the excerpt cutter; the map-mesh reader; the
# plugin's JSON reading against the stock nlohmann-json, where any
# difference aborts) and runs each for a bounded time from its seeds with a
# fixed seed, several at once. Any crash, hang, difference or sanitizer
# report fails the stage. Long runs: scripts/fuzz-long.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
source scripts/fuzz-common.sh
jobs="${ORVANE_JOBS:-8}"
[ "$jobs" -le 8 ] || jobs=8
seconds="${ORVANE_FUZZ_SECONDS:-20}"
# A fixed seed keeps CI repeatable; set ORVANE_FUZZ_SEED=0 for a random one.
seed="${ORVANE_FUZZ_SEED:-1}"

fuzz_build "$jobs"
work="$(mktemp -d /tmp/orvane-fuzz.XXXXXX)"
trap 'rm -rf "$work"' EXIT
fuzz_seeds "$work/seeds"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TMPDIR="$work"

run() {
  local t="$1" time="$seconds"
  [ "$t" = demo ] || [ "$t" = cut ] && time=$((seconds * 2))
  mkdir -p "$work/corpus/$t" "$work/crash/$t"
  cp "$work/seeds/$t"/* "$work/corpus/$t/"
  if build-fuzz/bin/"$(fuzz_binary "$t")" -seed="$seed" -max_total_time="$time" -timeout=20 \
      -rss_limit_mb=2048 -max_len="$(fuzz_max_len "$t")" -print_final_stats=1 \
      -artifact_prefix="$work/crash/$t/" "$work/corpus/$t" >"$work/$t.log" 2>&1; then
    echo "fuzz $t: $(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t.log") runs, no failures"
  else
    echo "fuzz $t: FAILED"
    tail -n 40 "$work/$t.log"
    return 1
  fi
}

echo "fuzz: ${#fuzz_targets[@]} targets, ${seconds} s each (whole demos $((seconds * 2)) s), $jobs at a time"
pids=() failed=0
for t in "${fuzz_targets[@]}"; do
  run "$t" &
  pids+=($!)
  if [ "${#pids[@]}" -ge "$jobs" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || failed=1; done
[ "$failed" = 0 ] || { echo "fuzz: a target failed on an input"; exit 1; }
echo "fuzz: no failures"
