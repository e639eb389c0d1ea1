#!/usr/bin/env bash
# same_output.sh WIN_EXE LINUX_EXE DEMOS_DIR [SOURCE_DIR]: the Windows
# program under Wine and the Linux program give byte-identical output: the
# usage text of -h, and JSON exports (highlights.json, the progress lines
# and the exit status) of a real demo, of one under Cyrillic names, and of
# a synthetic match written by the Linux build's demo writer, plain and
# compressed three ways; and the demo excerpts of the real demo and of the
# synthetic match, byte for byte.
set -uo pipefail
win="$(realpath "$1")" linux="$(realpath "$2")" demos="${3#Z:}" source="${4:-}"
wine="${ORVANE_WINE:-wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
fail=0

# run NAME ARGS...: runs both programs in their own folders; the demo is
# named by its Windows path for the Windows program.
run() {
  local name="$1"; shift
  mkdir -p "$tmp/$name/linux" "$tmp/$name/win"
  (cd "$tmp/$name/linux" && "$linux" "$@" >../linux.out 2>../linux.err; echo $? >../linux.rc)
  local winargs=() a
  for a in "$@"; do
    if [ -e "$a" ] && [ "${a#/}" != "$a" ]; then a="$(winepath -w "$a" 2>/dev/null)"; fi
    winargs+=("$a")
  done
  (cd "$tmp/$name/win" && "$wine" "$win" "${winargs[@]}" >../win.out 2>../win.err; echo $? >../win.rc)
  # The one path printed on standard output (highlights.json's) is written
  # with the system's separator.
  tr '\\' / <"$tmp/$name/win.out" >"$tmp/$name/win.out.slashes" && mv "$tmp/$name/win.out.slashes" "$tmp/$name/win.out"
  local f
  for f in out err rc; do
    if ! cmp -s "$tmp/$name/linux.$f" "$tmp/$name/win.$f"; then
      echo "$name: std$f differs (Linux, then Windows):"
      diff <(od -c "$tmp/$name/linux.$f") <(od -c "$tmp/$name/win.$f") | head -n 20
      fail=1
    fi
  done
}

run usage -h
run json -min 1 -format json -out out "$demos/14090.dem"
# Non-ASCII names on the command line (a Russian user's folders): the demo
# and the output folder are found under the same names on both systems.
mkdir -p "$tmp/Матчи"
cp "$demos/14132.dem" "$tmp/Матчи/Игра №1.dem" || { echo "no demo 14132.dem in $demos"; exit 1; }
run names -min 1 -format json -out Клипы "$tmp/Матчи/Игра №1.dem"

# compare NAME: highlights.json of run NAME is the same on both sides.
compare() {
  local lj="$tmp/$1/linux/out/highlights.json" wj="$tmp/$1/win/out/highlights.json"
  if [ -e "$lj" ] || [ -e "$wj" ]; then
    if ! cmp -s "$lj" "$wj"; then
      echo "$1: highlights.json differs (Linux, then Windows):"
      diff "$lj" "$wj" | head -n 40
      fail=1
    fi
  else
    echo "note: $1: neither program wrote highlights.json: $(cat "$tmp/$1/linux.err")"
  fi
}
compare json

# compareFiles NAME: every file of run NAME's output folder is the same on
# both sides (and there is at least one besides highlights.json).
compareFiles() {
  local l="$tmp/$1/linux/out" w="$tmp/$1/win/out" f n=0
  for f in "$l"/*; do
    [ -e "$f" ] || continue
    n=$((n + 1))
    cmp -s "$f" "$w/$(basename "$f")" || { echo "$1: $(basename "$f") differs"; fail=1; }
  done
  [ "$n" -ge 2 ] || { echo "$1: no excerpts from the Linux program: $(cat "$tmp/$1/linux.err")"; fail=1; }
  [ "$(ls "$w" 2>/dev/null | wc -l)" = "$n" ] || { echo "$1: the programs wrote different files"; fail=1; }
}

run dem -min 1 -format dem -out out "$demos/14090.dem"
compareFiles dem

# A whole synthetic match: many rounds and series.
writer="$(dirname "$linux")/cs2demo-write"
scenario="$source/tools/demowriter/scenarios/competitive.json"
if [ -x "$writer" ] && [ -f "$scenario" ]; then
  mkdir -p "$tmp/demos"
  "$writer" "$scenario" "$tmp/demos/match.dem" >/dev/null
  gzip -k "$tmp/demos/match.dem"; bzip2 -k "$tmp/demos/match.dem"; zstd -q -k "$tmp/demos/match.dem"
  for f in match.dem match.dem.gz match.dem.bz2 match.dem.zst; do
    run "$f" -min 1 -top 0 -format json -out out "$tmp/demos/$f"
    compare "$f"
    [ -s "$tmp/$f/linux/out/highlights.json" ] || { echo "$f: no highlights from the Linux program"; fail=1; }
  done
  # Demo excerpts, from the plain and the compressed demo: the same bytes.
  for f in match.dem match.dem.zst; do
    run "dem-$f" -min 2 -format dem -out out "$tmp/demos/$f"
    compareFiles "dem-$f"
  done
else
  echo "note: no demo writer in the Linux build, synthetic match left out"
fi
exit $fail
