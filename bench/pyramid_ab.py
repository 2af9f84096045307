#!/usr/bin/python3
# Times one benchmark program of two build trees (a base and a change) in
# alternating rounds, so that load which comes and goes on a shared machine
# falls on both alike: each round runs the program once from each tree (one
# repetition), and the medians, lowest and highest rounds and the ratio of
# the medians are printed per benchmark.
#   bench/pyramid_ab.py BASE_BUILD NEW_BUILD PROGRAM FILTER [--rounds 9]
#       [--cpus 0] [--min-time 0.5]
# --cpus is the taskset list both trees run on (one processor by default).
import argparse, json, os, statistics, subprocess, tempfile

ap = argparse.ArgumentParser()
ap.add_argument("base")
ap.add_argument("new")
ap.add_argument("program")
ap.add_argument("filter")
ap.add_argument("--rounds", type=int, default=9)
ap.add_argument("--cpus", default="0")
ap.add_argument("--min-time", default="0.5")
args = ap.parse_args()


def run(tree):
    with tempfile.NamedTemporaryFile(suffix=".json") as f:
        subprocess.run(["taskset", "-c", args.cpus, os.path.join(tree, "bench", args.program),
                        "--benchmark_filter=" + args.filter,
                        "--benchmark_min_time=" + args.min_time,
                        "--benchmark_out_format=json", "--benchmark_out=" + f.name],
                       capture_output=True, text=True, check=True)
        out = json.load(open(f.name))
    scale = {"ms": 1, "us": 1e-3, "ns": 1e-6}
    return {b["run_name"]: b["real_time"] * scale[b["time_unit"]] for b in out["benchmarks"]
            if b.get("run_type") == "iteration"}


times = {}
print("load at start:", open("/proc/loadavg").read().strip())
for _ in range(args.rounds):
    for side, tree in (("base", args.base), ("new", args.new)):
        for name, ms in run(tree).items():
            times.setdefault(name, {"base": [], "new": []})[side].append(ms)
print("load at end:  ", open("/proc/loadavg").read().strip())
for name in sorted(times):
    b, n = times[name]["base"], times[name]["new"]
    print("%-52s base %8.3f ms [%.3f-%.3f]  new %8.3f ms [%.3f-%.3f]  new/base %.2f"
          % (name, statistics.median(b), min(b), max(b), statistics.median(n), min(n), max(n),
             statistics.median(n) / statistics.median(b)))
