#!/usr/bin/env bash
# ThreadSanitizer stage of the demo reader: builds the side-by-side
# reader's tests with -fsanitize=thread in build-tsan (shared with the
# plugin's stage) and runs them (the workers, their pool and the pass
# meet there).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
source scripts/lib.sh
jobs="${ORVANE_JOBS:-8}"
[ "$jobs" -le 8 ] || jobs=8
extra=()
if [ -f build/CMakeCache.txt ]; then
  demos="$(sed -n 's/^ORVANE_DEMOS_DIR:PATH=//p' build/CMakeCache.txt)"
  [ -n "$demos" ] && extra+=("-DORVANE_DEMOS_DIR=$demos")
fi
mkdir -p build-tsan
if [ ! -f build-tsan/build.ninja ]; then
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_C_FLAGS="-fsanitize=thread" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" \
    "${extra[@]}" >build-tsan/configure.log 2>&1 || { cat build-tsan/configure.log; exit 1; }
fi
cmake --build build-tsan -j "$jobs" --target cs2demo_sections
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_ctest build-tsan -L '^thread$'
