#!/usr/bin/env python3
"""The panorama under busy cores: the per-frame attach of a 1080p sweep
through the C interface (bench_panorama_interface, every core) and its
row-parallel passes (bench_panorama_align: the warp of a frame, the first
frame's projection, the whole attach) quiet and with every processor busy
(a niced endless loop pinned to each), in interleaved rounds so that both
meet the same machine. Prints each figure's median per condition, its
range, and busy / quiet.

With --base DIR the same rounds also run the benchmarks over the
libpanostitch.so in DIR (LD_LIBRARY_PATH overrides the build's run path),
for a before / after comparison under the same load.

  bench/panorama_load.py [--bench build/default/bench] [--rounds 5] [--base DIR]
"""
import argparse
import json
import os
import statistics
import subprocess
import tempfile

RUNS = [
    ("bench_panorama_interface", "BM_PanoProcessFrame/cores:0", "frame", 1e3, "attach per frame"),
    ("bench_panorama_align", "BM_WarpBlend/dir:2/cores:8", None, 1, "warp, top to bottom"),
    ("bench_panorama_align", "BM_WarpBlend/dir:0/cores:8", None, 1, "warp, left to right"),
    ("bench_panorama_align", "BM_FirstProjection/cores:8", None, 1, "first projection"),
    ("bench_panorama_align", "BM_WholeAttach/cores:8", None, 1, "whole attach"),
]


def busy_loops():
    loops = []
    for cpu in range(os.cpu_count()):
        loops.append(subprocess.Popen(["nice", "-n", "19", "taskset", "-c", str(cpu), "sh", "-c",
                                       "while :; do :; done"]))
    return loops


def stop(loops):
    for p in loops:
        p.kill()
    for p in loops:
        p.wait()


def measure(bench, lib):
    """One run of every benchmark: {label: milliseconds}."""
    env = dict(os.environ)
    if lib:
        env["LD_LIBRARY_PATH"] = lib + (":" + env["LD_LIBRARY_PATH"] if "LD_LIBRARY_PATH" in env else "")
    out = {}
    for program, name, counter, scale, label in RUNS:
        with tempfile.NamedTemporaryFile(suffix=".json") as f:
            subprocess.run([os.path.join(bench, program), "--benchmark_filter=^" + name + "(/real_time)?$",
                            "--benchmark_out_format=json", "--benchmark_out=" + f.name],
                           env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            runs = [b for b in json.load(open(f.name))["benchmarks"] if b.get("run_type") == "iteration"]
            if not runs:
                raise SystemExit("no result for " + name)
            b = runs[0]
            unit = {"ns": 1e-6, "us": 1e-3, "ms": 1, "s": 1e3}[b.get("time_unit", "ns")]
            out[label] = b[counter] * scale if counter else b["real_time"] * unit
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", default="build/default/bench")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--base", default="", help="directory of a libpanostitch.so to compare with")
    a = ap.parse_args()
    trees = [("this", "")] + ([("base", a.base)] if a.base else [])
    got = {}  # (tree, condition, label) -> [ms]
    loads = []
    for r in range(a.rounds):
        for condition in ("quiet", "busy"):
            loads.append(os.getloadavg()[0])
            loops = busy_loops() if condition == "busy" else []
            try:
                for tree, lib in trees:
                    for label, ms in measure(a.bench, lib).items():
                        got.setdefault((tree, condition, label), []).append(ms)
            finally:
                stop(loops)
    print("%d rounds, %d processors, machine load %.1f-%.1f" % (a.rounds, os.cpu_count(), min(loads), max(loads)))
    for tree, _ in trees:
        print("[%s]" % tree)
        for _, _, _, _, label in RUNS:
            q, b = got[(tree, "quiet", label)], got[(tree, "busy", label)]
            mq, mb = statistics.median(q), statistics.median(b)
            print("  %-22s quiet %7.2f ms [%.2f-%.2f]  busy %7.2f ms [%.2f-%.2f]  busy/quiet %.2f" %
                  (label, mq, min(q), max(q), mb, min(b), max(b), mb / mq))


if __name__ == "__main__":
    main()
