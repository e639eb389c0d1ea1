#!/usr/bin/env bash
# Windows x64 stage: cross-builds everything into build-win with the
# mingw-w64 toolchain and runs the test suite under Wine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
source scripts/lib.sh
start=$SECONDS
jobs="${ORVANE_JOBS:-8}"
[ "$jobs" -le 8 ] || jobs=8

deps="$(ORVANE_JOBS=$jobs bash scripts/windows/build-deps.sh | tail -n 1)"
mkdir -p build-win
# Cached library paths would outlive a change of the dependency prefixes.
if [ -f build-win/CMakeCache.txt ] && ! grep -qxF "ORVANE_WIN_DEPS:STRING=$deps" build-win/CMakeCache.txt; then
  rm -f build-win/CMakeCache.txt
fi
cmake -S . -B build-win -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
  -DORVANE_WIN_DEPS="$deps" \
  -DCMAKE_CROSSCOMPILING_EMULATOR=wine \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DORVANE_BENCH=OFF -DORVANE_LINUX_BUILD="$root/build" >build-win/configure.log 2>&1 || { cat build-win/configure.log; exit 1; }
cmake --build build-win -j "$jobs"
echo "windows: built in $((SECONDS - start)) s"

# A Wine prefix of this build; its services are started once per pass, before
# the tests, so that test processes do not each wait for them.
export WINEPREFIX="$root/build-win/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
xvfb_pid=""
trap 'wineserver -k 2>/dev/null || true; [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true' EXIT

# First pass: every test but the ones that need a screen, with no display
# (a Wine session draws on the display its first program found).
unset DISPLAY
wineserver -p 2>/dev/null || true  # (one may run already)
wine wineboot -i >/dev/null 2>&1 || true
run_ctest build-win -LE display

# Second pass: the overlay's Direct3D tests on a virtual X display (Wine
# draws with Mesa's llvmpipe there), started once, on a free display
# number, and ended by its pid; the Wine session starts again on it.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
xvfb_display="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -noreset 3>"$xvfb_display" >build-win/xvfb.log 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$xvfb_display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
if ! [ -s "$xvfb_display" ]; then
  echo "windows: Xvfb did not start"; cat build-win/xvfb.log; exit 1
fi
export DISPLAY=":$(head -n 1 "$xvfb_display")"
rm -f "$xvfb_display"
wineserver -p 2>/dev/null || true
# The session's services and its desktop window's program start here, away
# from the tests' output: started by the first test, they would keep its
# output open, and CTest would wait for them until the test's time ran out.
wine wineboot -i >/dev/null 2>&1 || true
run_ctest build-win -L display
echo "windows: stage took $((SECONDS - start)) s"
