#!/usr/bin/env python3
"""Reader against @laihoe/demoparser2 on the same demos and the same work
(every kill, the players' positions, view angles and health at every tick).

    python3 bench/reader/compare.py [--repeats N] [DEMO ...]

Without demos: the real CS2 demos that demoparser2 reads, plus the
full-size synthetic match when tools/demowriter's cs2demo-write is built
(bench/compare/make_fullsize.py). For each demo it prints the in-process
time of one pass (median of N; the parse calls for demoparser2), MB/s,
and the whole-process wall time, CPU time and peak memory of one run."""
import json, os, subprocess, sys, tempfile, time

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
build = os.environ.get("ORVANE_BUILD", os.path.join(root, "build"))
reader = os.path.join(build, "bin", "reader_pass")
dp2 = os.path.join(root, "bench", "reader", "dp2_pass.js")


def demos_dir():
    cache = os.path.join(build, "CMakeCache.txt")
    if os.path.exists(cache):
        for line in open(cache):
            if line.startswith("ORVANE_DEMOS_DIR:PATH="):
                return line.split("=", 1)[1].strip()
    return os.path.join(root, "..", "shared", "demos")


def measure(cmd):
    """Whole-process wall, CPU and peak memory of cmd (one run)."""
    t0 = time.monotonic()
    pid = os.posix_spawn(cmd[0], cmd, os.environ, file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
    _, status, ru = os.wait4(pid, 0)
    wall = time.monotonic() - t0
    if status != 0:
        raise RuntimeError(f"{' '.join(cmd)} exited with {status}")
    return wall, ru.ru_utime + ru.ru_stime, ru.ru_maxrss / 1024.0


def main():
    args = sys.argv[1:]
    repeats = 5
    if args[:1] == ["--repeats"]:
        repeats, args = int(args[1]), args[2:]
    node = subprocess.run(["sh", "-c", "command -v node"], capture_output=True, text=True).stdout.strip()
    if not os.path.exists(reader) or not node:
        sys.exit("compare.py: needs build/bin/reader_pass and node")
    demos = args or [os.path.join(demos_dir(), n) for n in ("14065.dem", "14132.dem", "14155.dem", "14160.dem")]
    tmp = None
    writer = os.path.join(build, "bin", "cs2demo-write")
    if not args and os.path.exists(writer):
        tmp = tempfile.mkdtemp(prefix="orvane-bench-")
        scenario = os.path.join(tmp, "fullsize.json")
        with open(scenario, "w") as f:
            subprocess.run([sys.executable, os.path.join(root, "bench", "compare", "make_fullsize.py")], stdout=f, check=True)
        subprocess.run([writer, scenario, os.path.join(tmp, "fullsize.dem")], check=True, stdout=subprocess.DEVNULL)
        demos.append(os.path.join(tmp, "fullsize.dem"))
    rows = []
    for demo in demos:
        size = os.path.getsize(demo) / 1e6
        reps = repeats if size < 50 else max(1, repeats // 2)
        ours = json.loads(subprocess.run([reader, demo, str(reps)], capture_output=True, text=True, check=True).stdout)
        theirs = json.loads(subprocess.run([node, dp2, demo, str(reps)], capture_output=True, text=True, check=True, cwd=root).stdout)
        ow = measure([reader, demo, "1"])
        tw = measure([node, dp2, demo, "1"])
        rows.append((os.path.basename(demo), size, ours, theirs, ow, tw))
    print(f"{'demo':16} {'MB':>7} | {'ours ms':>8} {'MB/s':>7} | {'dp2 ms':>8} {'MB/s':>7} | {'ratio':>5} || "
          f"{'ours wall/cpu s, MiB':>22} | {'dp2 wall/cpu s, MiB':>22}")
    for name, size, ours, theirs, ow, tw in rows:
        print(f"{name:16} {size:7.2f} | {ours['ms']:8.2f} {size / ours['ms'] * 1e3:7.1f} | {theirs['ms']:8.2f} "
              f"{size / theirs['ms'] * 1e3:7.1f} | {theirs['ms'] / ours['ms']:5.2f} || "
              f"{ow[0]:6.3f} {ow[1]:6.3f} {ow[2]:7.1f} | {tw[0]:6.3f} {tw[1]:6.3f} {tw[2]:7.1f}")
    print("ratio = demoparser2 time / reader time for the in-process pass (above 1: the reader is faster)")
    if tmp:
        for f in os.listdir(tmp):
            os.remove(os.path.join(tmp, f))
        os.rmdir(tmp)


if __name__ == "__main__":
    main()
