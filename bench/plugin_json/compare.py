#!/usr/bin/env python3
"""Side-by-side figures of bench_plugin_json: the plugin's JSON reading
against the stock nlohmann-json on the same texts.

Runs the benchmark with its repetitions in random order (so that a busy
machine slows both sides alike), takes each benchmark's fastest and median
repetition (microseconds per document) and prints the ratios stock/plugin.

Usage: python3 bench/plugin_json/compare.py [--repeats N] [--binary PATH]
"""
import argparse
import collections
import json
import os
import subprocess
import sys


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=15)
    parser.add_argument("--binary", default=os.path.join(here, "..", "..", "build", "bin", "bench_plugin_json"))
    args = parser.parse_args()

    out = subprocess.run(
        [args.binary, "--benchmark_format=json", f"--benchmark_repetitions={args.repeats}",
         "--benchmark_enable_random_interleaving=true", "--benchmark_min_time=0.2"],
        check=True, capture_output=True, text=True).stdout
    times = collections.defaultdict(list)  # name -> microseconds per document
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        documents = b["items_per_second"] * b["real_time"] * 1e-9 if "items_per_second" in b else 1.0
        times[b["run_name"]].append(b["real_time"] / documents / 1000.0)

    def figure(name):
        t = sorted(times[name])
        return t[0], t[len(t) // 2]

    print(f"{'text and path':24s} {'plugin us':>19s} {'stock us':>19s} {'ratio':>13s}")
    print(f"{'':24s} {'min / median':>19s} {'min / median':>19s} {'min / median':>13s}")
    for name in sorted(times):
        kind, case = name.split("/", 1)
        if kind not in ("Plugin", "PluginFree"):
            continue
        stock = ("Stock" if kind == "Plugin" else "StockFree") + "/" + case
        if stock not in times:
            continue
        p, s = figure(name), figure(stock)
        print(f"{case:24s} {p[0]:8.2f} / {p[1]:8.2f} {s[0]:8.2f} / {s[1]:8.2f} {s[0] / p[0]:5.2f} / {s[1] / p[1]:5.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
