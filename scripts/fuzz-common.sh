# Shared by scripts/ci.d/30-fuzz.sh and scripts/fuzz-long (sourced): the
# clang build of the fuzz targets in build-fuzz and their seed corpora.
#
# fuzz_all: every target; fuzz_targets: those to run (all unless a script
# names some); fuzz_binary NAME: the target's program in build-fuzz/bin.
# fuzz_build JOBS: configures and builds them.
# fuzz_seeds DIR: writes DIR/<target>/ seeds: the whole-file reader and the
#   excerpt cutter get the real demos and cut and bit-flipped copies; the
#   reader's per-layer targets get the demos' own messages (fuzz_seeds), the
#   crafted cases kept in tests/fuzz/seeds/<target>/, and for the
#   decompressors compressed beginnings of the demos; the map-mesh reader
#   gets the test meshes and damaged copies; the plugin's JSON reading
#   (differential against the stock nlohmann-json) the texts of
#   json_fuzz_seeds.
# The side-by-side target gets short written matches with many full
#   packets (cs2demo-write).
# (The two whole-demo targets first: the CI stage gives them twice the time.)
fuzz_all=(demo cut sections frames stringtables sendtables fieldpaths entities events unpack mesh json)
fuzz_targets=("${fuzz_all[@]}")

fuzz_binary() {
  case "$1" in
    cut|mesh|json) echo "$1_fuzz" ;;
    *) echo "fuzz_$1" ;;
  esac
}

fuzz_demos_dir() {
  local root="$1" demos=""
  if [ -f "$root/build/CMakeCache.txt" ]; then
    demos="$(sed -n 's/^ORVANE_DEMOS_DIR:PATH=//p' "$root/build/CMakeCache.txt")"
  fi
  [ -n "$demos" ] && [ -d "$demos" ] || demos="$(cd "$root/.." && pwd)/shared/demos"
  [ -d "$demos" ] || demos="$(cd "$root/../.." && pwd)/shared/demos"
  echo "$demos"
}

fuzz_build() {
  local jobs="$1" demos
  demos="$(fuzz_demos_dir "$PWD")"
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DORVANE_FUZZ=ON -DORVANE_BENCH=OFF -DORVANE_DEMOS_DIR="$demos" >/dev/null
  local t list=(fuzz_seeds awmh-tool json_fuzz_seeds cs2demo-write)
  for t in "${fuzz_all[@]}"; do list+=("$(fuzz_binary "$t")"); done
  cmake --build build-fuzz -j "$jobs" --target "${list[@]}"
}

fuzz_seeds() {
  local dir="$1" demos t
  demos="$(fuzz_demos_dir "$PWD")"
  mkdir -p "$dir"
  ASAN_OPTIONS=detect_leaks=0 build-fuzz/bin/fuzz_seeds "$dir" "$demos"/*.dem
  for t in "${fuzz_all[@]}"; do
    mkdir -p "$dir/$t"
    [ -d "tests/fuzz/seeds/$t" ] && cp tests/fuzz/seeds/"$t"/* "$dir/$t/"
  done
  python3 - "$demos" "$dir" <<'PY'
import bz2, gzip, os, random, sys
src, dst = sys.argv[1], sys.argv[2]
rng = random.Random(1227)
for name in sorted(os.listdir(src)):
    if not name.endswith(".dem"):
        continue
    data = open(os.path.join(src, name), "rb").read()
    stem = name[:-4]
    demo = os.path.join(dst, "demo")
    open(os.path.join(demo, stem), "wb").write(data)
    for i, frac in enumerate((0.001, 0.05, 0.3, 0.7, 0.99)):
        open(os.path.join(demo, f"{stem}-cut{i}"), "wb").write(data[: max(1, int(len(data) * frac))])
    for i in range(4):
        b = bytearray(data)
        for _ in range(1 + i * 3):
            at = rng.randrange(16, len(b))
            b[at] ^= 1 << rng.randrange(8)
        open(os.path.join(demo, f"{stem}-flip{i}"), "wb").write(bytes(b))
    head = data[:3000]
    unpack = os.path.join(dst, "unpack")
    open(os.path.join(unpack, f"{stem}.gz"), "wb").write(gzip.compress(head, mtime=0))
    open(os.path.join(unpack, f"{stem}.bz2"), "wb").write(bz2.compress(head))
    open(os.path.join(unpack, f"{stem}.head"), "wb").write(head)
PY
  for f in "$dir"/unpack/*.head; do
    zstd -q -c "$f" > "${f%.head}.zst"
    rm -f "$f"
  done
  cp "$dir"/demo/* "$dir/cut/"
  build-fuzz/bin/awmh room "$dir/mesh/room" >/dev/null
  build-fuzz/bin/awmh arena "$dir/mesh/arena" >/dev/null
  python3 - "$dir/mesh" <<'PY'
import os, random, struct, sys
d = sys.argv[1]
rng = random.Random(1227)
for name in ("room", "arena"):
    data = open(os.path.join(d, name), "rb").read()
    for i in range(6):
        b = bytearray(data)
        for _ in range(1 + i * 2):
            at = rng.randrange(8, len(b))
            b[at] ^= 1 << rng.randrange(8)
        open(os.path.join(d, f"{name}-flip{i}"), "wb").write(bytes(b))
    open(os.path.join(d, f"{name}-cut"), "wb").write(data[:-7])
# A triangle of huge but allowed coordinates, and one whose vertex is NaN.
for tag, x in (("huge", 1048576.0), ("nan", float("nan"))):
    body = struct.pack("<4sIII", b"AWMH", 1, 3, 1) + struct.pack("<9f", 0, 0, 0, x, 0, 5, 0, -x, 9) + struct.pack("<3I", 0, 1, 2)
    open(os.path.join(d, tag), "wb").write(body)
PY
  build-fuzz/bin/json_fuzz_seeds "$dir/json" >/dev/null
  # Two short matches of four players, a full packet every second, one
  # with the round events and one with rounds only in the game rules.
  local events
  for events in true false; do
    python3 - "$events" > "$dir/sections/match-$events.json" <<'PY'
import json, sys
names = ["Orvane", "Kestrel", "Moth", "Rook"]
players = [{"name": n, "steamid": str(76561198100000000 + i), "team": 2 if i < 2 else 3} for i, n in enumerate(names)]
rounds = [{"start": 64 + r * 640, "freeze_end": 128 + r * 640, "end": 640 + r * 640, "winner": 2 + r % 2,
           "kills": [{"tick": 400 + r * 640, "killer": names[r], "victim": names[3 - r]}]} for r in range(2)]
print(json.dumps({"map": "de_mirage", "tick_rate": 64, "round_events": sys.argv[1] == "true",
                  "full_packet_seconds": 1, "players": players, "rounds": rounds}))
PY
    build-fuzz/bin/cs2demo-write "$dir/sections/match-$events.json" "$dir/sections/match-$events" >/dev/null
    rm -f "$dir/sections/match-$events.json"
  done
  cp "$dir"/demo/* "$dir/sections/"
}

# The largest input a target gets: whole demos for the whole-file targets,
# small messages for the others.
fuzz_max_len() {
  case "$1" in
    demo|cut|sections) echo 1048576 ;;
    sendtables|mesh|json) echo 65536 ;;
    *) echo 16384 ;;
  esac
}
