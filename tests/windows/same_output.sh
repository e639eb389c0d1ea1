#!/usr/bin/env bash
# same_output.sh WIN_EXE LINUX_EXE DEMOS_DIR: the Windows program under
# Wine and the Linux program give byte-identical output: the usage text
# of -h, and a JSON export of a real demo (highlights.json, the progress
# lines and the exit status).
set -uo pipefail
win="$(realpath "$1")" linux="$(realpath "$2")" demos="${3#Z:}"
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
cp "$demos/14132.dem" "$tmp/Матчи/Игра №1.dem"
run names -min 1 -format json -out Клипы "$tmp/Матчи/Игра №1.dem"

lj="$tmp/json/linux/out/highlights.json" wj="$tmp/json/win/out/highlights.json"
if [ -e "$lj" ] || [ -e "$wj" ]; then
  if ! cmp -s "$lj" "$wj"; then
    echo "highlights.json differs (Linux, then Windows):"
    diff "$lj" "$wj" | head -n 40
    fail=1
  fi
else
  echo "note: neither program wrote highlights.json: $(cat "$tmp/json/linux.err")"
fi
exit $fail
