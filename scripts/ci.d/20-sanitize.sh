#!/usr/bin/env bash
# Sanitizer stage: builds the tree with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan and runs every test labelled
# "sanitize" (the demo reader's, the plugin's, ...). Only those programs
# (target sanitize_tests) and what they run are built.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
source scripts/lib.sh
jobs="${ORVANE_JOBS:-8}"
[ "$jobs" -le 8 ] || jobs=8

# Same demo folder as the main build, when that one was pointed elsewhere.
extra=()
if [ -f build/CMakeCache.txt ]; then
  demos="$(sed -n 's/^ORVANE_DEMOS_DIR:PATH=//p' build/CMakeCache.txt)"
  [ -n "$demos" ] && extra+=("-DORVANE_DEMOS_DIR=$demos")
fi
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANE_SANITIZE=ON -DORVANE_BENCH=OFF "${extra[@]}" >/dev/null
cmake --build build-asan -j "$jobs" --target sanitize_tests
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_ctest build-asan -L sanitize
