# Shared helpers of the test stages (sourced).
# run_ctest DIR [ctest args...]: runs CTest in DIR, keeps its output in
# $ORVANE_CI_LOGS so that the test command can total every stage.
run_ctest() {
  local dir="$1"; shift
  local log="${ORVANE_CI_LOGS:-/tmp}/ctest-$(basename "$dir")-$RANDOM.log"
  local rc=0
  ctest --test-dir "$dir" --output-on-failure -j "${ORVANE_JOBS:-$(nproc)}" "$@" 2>&1 | tee "$log" || rc=$?
  [ "${PIPESTATUS[0]}" = 0 ] || rc=1
  return $rc
}
