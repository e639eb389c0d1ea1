#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test: the main build's CTest
# suite, then each extra stage in scripts/ci.d (sanitizer build, fuzzing
# smoke, Windows build under Wine). Ends with one line totalling all stages.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
export ORVANE_JOBS="${ORVANE_JOBS:-$(nproc)}"
export ORVANE_CI_LOGS="$(mktemp -d /tmp/orvane-ci.XXXXXX)"
source scripts/lib.sh

bash scripts/setup.sh || { echo "setup failed"; exit 1; }

failed_stages=()
timings=()
started=$SECONDS
run_ctest build || failed_stages+=("main")
timings+=("main $((SECONDS - started)) s")
for stage in scripts/ci.d/*.sh; do
  [ -e "$stage" ] || continue
  echo "=== stage $(basename "$stage")"
  started=$SECONDS
  bash "$stage" || failed_stages+=("$(basename "$stage")")
  timings+=("$(basename "$stage" .sh) $((SECONDS - started)) s")
done

passed=0; failed=0
for log in "$ORVANE_CI_LOGS"/ctest-*.log; do
  [ -e "$log" ] || continue
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  [ -n "$line" ] || continue
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  nfail=$(sed -E 's/.*tests passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  passed=$((passed + total - nfail)); failed=$((failed + nfail))
done
rm -rf "$ORVANE_CI_LOGS"
echo "stage times: $(IFS=,; echo "${timings[*]}" | sed 's/,/, /g')"
if [ ${#failed_stages[@]} -gt 0 ]; then
  echo "failed stages: ${failed_stages[*]}"
  [ "$failed" -gt 0 ] || failed=1
fi
echo "all: $passed passed, $failed failed"
[ ${#failed_stages[@]} -eq 0 ]
