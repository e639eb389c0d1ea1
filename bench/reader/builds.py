#!/usr/bin/env python3
"""The reader of one build against another's on the full-size synthetic
match, in one run:

    python3 bench/reader/builds.py OLD_BUILD [NEW_BUILD] [--repeats N]

OLD_BUILD and NEW_BUILD (default build/) are build folders (or folders
holding reader_pass). The match is written once by NEW_BUILD's
cs2demo-write (bench/compare/make_fullsize.py); both readers then read it
N times (default 7) in turn, old and new alternating so that the machine's
load falls on both alike. Prints each one's median and best time of a pass,
MB/s, and new / old."""
import json, os, statistics, subprocess, sys, tempfile

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def tool(build, name):
    for p in (os.path.join(build, "bin", name), os.path.join(build, name)):
        if os.path.exists(p):
            return p
    sys.exit(f"builds.py: no {name} in {build}")


def main():
    args = sys.argv[1:]
    repeats = 7
    if "--repeats" in args:
        i = args.index("--repeats")
        repeats = int(args[i + 1])
        del args[i:i + 2]
    if not args:
        sys.exit(__doc__)
    old = tool(args[0], "reader_pass")
    new_build = args[1] if len(args) > 1 else os.path.join(root, "build")
    new = tool(new_build, "reader_pass")
    with tempfile.TemporaryDirectory(prefix="orvane-bench-") as tmp:
        scenario = os.path.join(tmp, "fullsize.json")
        demo = os.path.join(tmp, "fullsize.dem")
        with open(scenario, "w") as f:
            subprocess.run([sys.executable, os.path.join(root, "bench", "compare", "make_fullsize.py")],
                           stdout=f, check=True)
        subprocess.run([tool(new_build, "cs2demo-write"), scenario, demo], check=True,
                       stdout=subprocess.DEVNULL)
        size = os.path.getsize(demo) / 1e6
        times = {"old": [], "new": []}
        checks = {}
        for _ in range(repeats):
            for name, prog in (("old", old), ("new", new)):
                out = json.loads(subprocess.run([prog, demo, "1"], capture_output=True, text=True,
                                                check=True).stdout)
                times[name].append(out["ms"])
                checks[name] = (out["kills"], out["frames"])
    if checks["old"] != checks["new"]:
        print(f"warning: the builds see different kills and frames: {checks}")
    print(f"full-size match, {size:.1f} MB, {repeats} passes each, alternating")
    for name in ("old", "new"):
        t = times[name]
        med = statistics.median(t)
        print(f"{name}: median {med:8.1f} ms ({size / med * 1e3:6.1f} MB/s), best {min(t):8.1f} ms")
    print(f"new / old: median {statistics.median(times['new']) / statistics.median(times['old']):.3f}, "
          f"best {min(times['new']) / min(times['old']):.3f} (below 1: the new build is faster)")


if __name__ == "__main__":
    main()
