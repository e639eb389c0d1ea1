#!/usr/bin/env bash
# same_json.sh WIN_EXE LINUX_EXE: the Windows build of plugin_json_dump
# under Wine writes the same bytes as the Linux build's: the plugin's JSON
# reading gives the same documents, doubles and error texts on both.
set -uo pipefail
win="$(realpath "$1")" linux="$(realpath "$2")"
wine="${ORVANE_WINE:-wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
"$linux" linux.txt || { echo "the Linux build failed"; exit 1; }
"$wine" "$win" win.txt || { echo "the Windows build failed"; exit 1; }
if ! cmp -s linux.txt win.txt; then
  echo "the outputs differ (Linux, then Windows):"
  diff linux.txt win.txt | head -n 20
  exit 1
fi
echo "same output: $(wc -l <linux.txt) lines"
