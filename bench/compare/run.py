#!/usr/bin/env python3
"""run.py ROOT DEMO RUNS: the comparison table of bench/compare (run.sh
calls it). Every measurement is a whole process under /usr/bin/time (wall
seconds, peak resident memory), the reader's and the peer's alternating
run by run; "one core" pins both with taskset to one CPU, "all cores"
leaves them the machine. The in-process rows time the reader's pass inside
reader_pass against its frames-and-Snappy pass on the same file."""
import json, os, statistics, subprocess, sys

root, demo, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
bin_ = os.path.join(root, "build", "bin")
node_env = dict(os.environ, NODE_PATH=os.path.join(root, "node_modules"))
one_cpu = str(sorted(os.sched_getaffinity(0))[0])


def timed(cmd, pin, env=None):
    if pin:
        cmd = ["taskset", "-c", one_cpu] + cmd
    out = subprocess.run(["/usr/bin/time", "-f", "%e %M"] + cmd, capture_output=True, text=True, env=env)
    if out.returncode != 0:
        sys.exit(f"failed: {' '.join(cmd)}\n{out.stderr}")
    wall, kb = out.stderr.strip().splitlines()[-1].split()
    return float(wall), int(kb) / 1024, out.stdout


ours_kills = [os.path.join(bin_, "cs2demo-dump"), demo]
peer_kills = ["node", os.path.join(root, "bench", "compare", "dp2_kills.js"), demo]
peer_tick = ["node", os.path.join(root, "bench", "compare", "dp2_tick.js"), demo, "64"]
rows = [  # workload, cores, ours, peer
    ("kills with positions", "all", ours_kills, peer_kills, False),
    ("kills with positions", "one", ours_kills, peer_kills, True),
    ("one tick of positions (peer's parse alone)", "all", ours_kills, peer_tick, False),
    ("one tick of positions (peer's parse alone)", "one", ours_kills, peer_tick, True),
]
times = {i: ([], [], [], []) for i in range(len(rows))}
check = None
for _ in range(runs):
    for i, (_, _, ours, peer, pin) in enumerate(rows):
        w, m, out = timed(ours, pin)
        times[i][0].append(w); times[i][2].append(m)
        if check is None:
            check = out
        w, m, out = timed(peer, pin, node_env)
        times[i][1].append(w); times[i][3].append(m)
        if i == 0:
            peer_out = out

ok = json.loads(check)["kills"]; tk = json.loads(peer_out)
same = len(ok) == len(tk) and all(a["tick"] == b["tick"] and a["killer"] == b["killer"] and a["victim"] == b["victim"]
                                  and abs(a["killer_pos"][0] - b["killer_pos"][0]) < 0.01 for a, b in zip(ok, tk))

inproc = {  # name: reader_pass's mode, pinned to one core
    "pass, one thread": ("1", True),
    "pass, side by side": ("0", False),
    "frames and Snappy only": ("frames", True),
}
inproc_ms = {name: [] for name in inproc}
for _ in range(runs):
    for name, (mode, pin) in inproc.items():
        cmd = [os.path.join(bin_, "reader_pass"), demo, "1", mode]
        if pin:
            cmd = ["taskset", "-c", one_cpu] + cmd
        inproc_ms[name].append(json.loads(subprocess.run(cmd, capture_output=True, text=True, check=True).stdout)["ms"])

med = statistics.median
size = os.path.getsize(demo) / 1e6
print(f"full-size match: {size:.1f} MB, {runs} runs each, interleaved; kills {len(ok)} (reader) / {len(tk)} (peer), "
      f"{'identical' if same else 'DIFFERENT'}")
print()
print("| workload | cores | reader s | peer s | peer / reader | reader MiB | peer MiB |")
print("|---|---|---:|---:|---:|---:|---:|")
for i, (name, cores, *_rest) in enumerate(rows):
    ow, pw, om, pm = (med(x) for x in times[i])
    print(f"| {name}, whole process | {cores} | {ow:.3f} | {pw:.3f} | {pw / ow:.2f} | {om:.1f} | {pm:.1f} |")
print()
limit = med(inproc_ms["frames and Snappy only"])
print("| in-process (reader_pass) | cores | ms | limit / pass |")
print("|---|---|---:|---:|")
for name, t in inproc_ms.items():
    print(f"| {name} | {'one' if inproc[name][1] else 'all'} | {med(t):.1f} | {limit / med(t) * 100:.0f} % |")
