#!/usr/bin/python3
# Times the kernels beside OpenCV (python3-opencv) in one run, on the same
# sizes, thread counts and processors: RANSAC homography on 500 pairs with
# 30 % outliers, unsharp-mask sharpening of 12 MP against a 7x7 Gaussian
# blur plus weighted add, the 5x5 smoothing against a 5x5 Gaussian blur,
# every 16-bit reduce path against pyrDown on int16, Hamming matching of
# 500 x 500 descriptors against BFMatcher. Ours come from the benchmark
# programs of the default tree (medians of their repetitions); OpenCV's
# medians of `reps` rounds. With T threads both sides run on processors
# 0 .. T-1 (the sharpening sizes its team by the processors it may use).
#   bench/opencv_kernels.py [--bench build/default/bench] [--reps 15]
#       [--rounds 5] [--threads 1,8] [--load quiet|all|one]
#       [--rows ransac,sharpen,smooth,reduce,hamming]
# The sharpening, smoothing and reduce rows alternate our program and
# OpenCV in rounds and give the spread of the rounds' ratios as well.
# --load all runs a niced busy loop pinned to each of processors 0 .. 7,
# --load one a single one on processor 0, for the whole run. The wait
# policy of our programs is whatever OMP_WAIT_POLICY the caller sets.
import argparse, atexit, json, os, statistics, subprocess, sys, tempfile, time

import cv2
import numpy as np

ROWS = ["ransac", "sharpen", "smooth", "reduce", "hamming"]
ap = argparse.ArgumentParser()
ap.add_argument("--bench", default="build/default/bench")
ap.add_argument("--reps", type=int, default=15)
ap.add_argument("--rounds", type=int, default=5)
ap.add_argument("--threads", default="1,8")
ap.add_argument("--load", choices=["quiet", "all", "one"], default="quiet")
ap.add_argument("--rows", default=",".join(ROWS))
args = ap.parse_args()
bench, reps, rounds, rows = args.bench, args.reps, args.rounds, args.rows.split(",")


def cv_time(fn, n=None):
    fn()
    t = []
    for _ in range(n or reps):
        s = time.perf_counter()
        fn()
        t.append((time.perf_counter() - s) * 1e3)
    return statistics.median(t), min(t), max(t)


def ours(program, flt, threads, repetitions=None):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    # The programs' own lines go to stdout: the figures come from a file.
    with tempfile.NamedTemporaryFile(suffix=".json") as f:
        subprocess.run(["taskset", "-c", "0-%d" % (threads - 1),
                        os.path.join(bench, program), "--benchmark_filter=" + flt,
                        "--benchmark_repetitions=%d" % (repetitions or max(3, reps // 3)),
                        "--benchmark_out_format=json", "--benchmark_out=" + f.name],
                       env=env, capture_output=True, text=True)
        out = json.load(open(f.name))
    res = {}
    for b in out["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        ms = b["real_time"] * {"ms": 1, "us": 1e-3, "ns": 1e-6}[b["time_unit"]]
        res.setdefault(b["run_name"], []).append(ms)
    return {k: (statistics.median(v), min(v), max(v)) for k, v in res.items()}


def show(name, mine, cv, ratios=None):
    spread = " [%.2f-%.2f]" % (min(ratios), max(ratios)) if ratios else ""
    print("%-50s ours %8.3f ms [%.3f-%.3f]  opencv %8.3f ms [%.3f-%.3f]  ratio %.2f%s"
          % (name, mine[0], mine[1], mine[2], cv[0], cv[1], cv[2], mine[0] / cv[0], spread))


def interleaved(program, flt, threads, rows_of):
    """`rounds` rounds, each one repetition of our program, then `reps`
    calls of OpenCV for each of its benchmarks: machine load that comes and
    goes falls on both sides alike. rows_of(run_name) gives (label, OpenCV
    call) or None. Prints medians over the rounds with their spread, the
    ratio of the medians and the spread of the rounds' ratios."""
    got = {}
    for _ in range(rounds):
        r = ours(program, flt, threads, 1)
        for key, v in r.items():
            row = rows_of(key)
            if row is None:
                continue
            got.setdefault(key, (row[0], [], []))
            got[key][1].append(v[0])
            got[key][2].append(cv_time(row[1])[0])
    for key in sorted(got):
        label, mine, cv = got[key]
        show(label, (statistics.median(mine), min(mine), max(mine)),
             (statistics.median(cv), min(cv), max(cv)), [a / b for a, b in zip(mine, cv)])


rng = np.random.default_rng(9)
# RANSAC: 500 pairs of a small rotation and shift, 30 % moved 10-200 px.
x = rng.uniform(0, 4000, (500, 2)).astype(np.float32)
a = 0.01
y = x @ np.array([[np.cos(a), np.sin(a)], [-np.sin(a), np.cos(a)]], np.float32) + [37, -21]
out = rng.uniform(size=500) < 0.3
y[out] += rng.uniform(10, 200, (out.sum(), 2)) * rng.choice([-1, 1], (out.sum(), 2))
y[~out] += rng.uniform(-0.5, 0.5, ((~out).sum(), 2))
y = y.astype(np.float32)
luma = rng.integers(0, 256, (3000, 4000), np.uint8)
s16 = {1: rng.integers(-4096, 4096, (3000, 4000), np.int16),
       3: rng.integers(-4096, 4096, (1500, 2000, 3), np.int16)}
q = rng.integers(0, 256, (500, 32), np.uint8)
t = rng.integers(0, 256, (500, 32), np.uint8)
bf = cv2.BFMatcher(cv2.NORM_HAMMING)

busy = []


def stop_busy():
    for b in busy:
        b.kill()


atexit.register(stop_busy)
if args.load != "quiet":
    for cpu in (range(8) if args.load == "all" else [0]):
        busy.append(subprocess.Popen(["nice", "-n", "19", "taskset", "-c", str(cpu),
                                      "sh", "-c", "while :; do :; done"]))
    time.sleep(1)
print("load:", open("/proc/loadavg").read().strip(), "| busy loops:", args.load,
      "| OMP_WAIT_POLICY:", os.environ.get("OMP_WAIT_POLICY", "unset"))


def reduce_rows(threads):
    # The night build's paths (the Opt object, the base object's serial
    # kernel with the carry off and on, at one thread only) and the HDR
    # build's row-parallel one, one and three channels.
    paths = [("bench_opencv_kernels", "BM_OptDownScaleShortImage2/%d/" % threads, "Opt object"),
             ("bench_opencv_kernels", "BM_DownScaleShortImage2/1/" if threads == 1 else None,
              "base object"),
             ("bench_opencv_kernels_ef", "BM_DownScaleShortImage2_opt/%d/" % threads, "HDR _opt")]
    for program, flt, label in paths:
        if flt is None or not os.path.exists(os.path.join(bench, program)):
            continue

        # Names are BM_x/threads/channels[/carry]/real_time.
        def row(key, label=label):
            parts = key.split("/")
            c = int(parts[2])
            extra = (" carry " + ("on" if parts[3] == "1" else "off")) if len(parts) == 5 else ""
            return ("reduce %s %s%s / pyrDown" % (label, "4000x3000" if c == 1 else "2000x1500x3",
                                                  extra), lambda: cv2.pyrDown(s16[c]))
        interleaved(program, flt, threads, row)


# Largest team first: OpenCV's thread pool takes its size from the
# processors the process may use when it first runs, so a first round pinned
# to one processor would leave it one thread for the rest of the run.
for threads in sorted((int(t) for t in args.threads.split(",")), reverse=True):
    os.sched_setaffinity(0, range(threads))
    cv2.setNumThreads(threads)
    print("-- %d thread%s" % (threads, "s" if threads > 1 else ""))
    if "ransac" in rows:
        r = ours("bench_registration", "BM_RANSAC_30PercentOutliers/500", threads)
        show("RANSAC 500 pairs, 30% outliers", list(r.values())[0],
             cv_time(lambda: cv2.findHomography(x, y, cv2.RANSAC, np.sqrt(8.0), maxIters=1000)))
    if "sharpen" in rows:
        blur_add = lambda: cv2.addWeighted(luma, 2.0, cv2.GaussianBlur(luma, (7, 7), 0), -1.0, 0)
        interleaved("bench_imagefilters", "BM_SharpenImageFilterTest", threads,
                    lambda key: ("sharpening 12 MP / blur 7x7 + add", blur_add))
    if "smooth" in rows:
        interleaved("bench_imagefilters", "BM_SmoothBYTEImageOpt/%d/" % threads, threads,
                    lambda key: ("5x5 smoothing 12 MP / blur 5x5",
                                 lambda: cv2.GaussianBlur(luma, (5, 5), 0)))
    if "reduce" in rows:
        reduce_rows(threads)
    if "hamming" in rows:
        r = ours("bench_panorama", "BM_KnnMatch500x500", threads)
        show("Hamming 500 x 500 / BFMatcher", list(r.values())[0], cv_time(lambda: bf.match(q, t)))
os.sched_setaffinity(0, range(os.cpu_count()))
print("load:", open("/proc/loadavg").read().strip())
