#!/usr/bin/env bash
# ThreadSanitizer stage of the plugin: builds the plugin, the fake game and
# the plugin's tests with -fsanitize=thread into build-tsan and runs the
# plugin's tests there (the game thread, the link thread and the loopback
# servers all meet in them).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
source scripts/lib.sh
jobs="${ORVANE_JOBS:-8}"
[ "$jobs" -le 8 ] || jobs=8
mkdir -p build-tsan
if [ ! -f build-tsan/build.ninja ]; then
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_C_FLAGS="-fsanitize=thread" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" \
    >build-tsan/configure.log 2>&1 || { cat build-tsan/configure.log; exit 1; }
fi
cmake --build build-tsan -j "$jobs" --target server fakehost plugin_units plugin_console plugin_host \
  plugin_overlay plugin_convars plugin_players plugin_world_host plugin_playback plugin_settings
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_ctest build-tsan -L '^plugin$' -E windows_syntax
