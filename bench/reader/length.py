#!/usr/bin/env python3
"""Peak memory and time of the reader against the match's length.

    python3 bench/reader/length.py [--lengths 1,2,4] [--keep DIR]

Writes the full-size benchmark match (bench/compare/make_fullsize.py: 40
minutes, 10 players, the per-tick traffic of a real match) at 1, 2 and 4
times its length (its rounds played again after it), then runs
build/bin/reader_pass on each in both modes: streamed on one thread, and
side by side on every core. Prints the file size, the wall time and the
peak resident memory of each pass (the whole process, from wait4)."""
import argparse, json, os, subprocess, sys, tempfile, time

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
bin_dir = os.path.join(root, "build", "bin")


def scenario(factor):
    base = json.loads(subprocess.check_output(
        [sys.executable, os.path.join(root, "bench", "compare", "make_fullsize.py")]))
    span = base["end_tick"] - 64
    rounds = []
    for k in range(factor):
        for r in base["rounds"]:
            s = json.loads(json.dumps(r))
            for key in ("start", "freeze_end", "end"):
                s[key] += k * span
            for kill in s["kills"]:
                kill["tick"] += k * span
            rounds.append(s)
    base["rounds"] = rounds
    base["end_tick"] = factor * span + 64
    return base


def run(cmd):
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE)
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    if status != 0:
        sys.exit("failed: %s" % " ".join(cmd))
    return time.monotonic() - t0, usage.ru_maxrss / 1024.0, json.loads(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lengths", default="1,2,4")
    ap.add_argument("--keep", help="write the demos here and keep them")
    args = ap.parse_args()
    work = args.keep or tempfile.mkdtemp(prefix="orvane-length-")
    os.makedirs(work, exist_ok=True)
    print("| length | MB | mode | wall s | peak MiB |")
    print("|---|---:|---|---:|---:|")
    for factor in [int(x) for x in args.lengths.split(",")]:
        description = os.path.join(work, "length%d.json" % factor)
        demo = os.path.join(work, "length%d.dem" % factor)
        with open(description, "w") as f:
            json.dump(scenario(factor), f)
        subprocess.check_call([os.path.join(bin_dir, "cs2demo-write"), description, demo],
                              stdout=subprocess.DEVNULL)
        mb = os.path.getsize(demo) / 1e6
        for mode, extra in (("one thread, streamed", []), ("side by side, all cores", ["0"])):
            wall, peak, _ = run([os.path.join(bin_dir, "reader_pass"), demo, "1"] + extra)
            print("| %dx | %.1f | %s | %.2f | %.1f |" % (factor, mb, mode, wall, peak), flush=True)
        if not args.keep:
            os.remove(demo)
            os.remove(description)
    if not args.keep:
        os.rmdir(work)


if __name__ == "__main__":
    main()
