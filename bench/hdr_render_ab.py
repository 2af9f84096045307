#!/usr/bin/python3
"""The HDR render of two builds side by side, rounds interleaved.

Runs bench_hdr_render of build A and build B in alternating order (A B, B A,
A B, ...), so that both see the same machine load, and prints the median
and range of the render time and of each stage counter for both. The load
average before each run is printed as its range.

  bench/hdr_render_ab.py BUILD_A BUILD_B [rounds] [filter]

BUILD_A and BUILD_B are build trees (their bench/bench_hdr_render is run);
rounds defaults to 6, the benchmark filter to the 12-MP render on 8
threads ('size:0/threads:8/'). Each run is one repetition of the
benchmark's three renders.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile

KEYS = ['real_time', 'align_ms', 'align_match_ms', 'align_warp_ms', 'convert_ms', 'ghost_ms',
        'embed_ms', 'pyramid_ms', 'stretch_ms', 'curves_ms', 'ycbcr_ms', 'join_add_ms',
        'weights_work_ms', 'detail_work_ms']


def run(build, flt):
    fd, path = tempfile.mkstemp(suffix='.json')
    os.close(fd)
    try:
        subprocess.run([os.path.join(build, 'bench', 'bench_hdr_render'), '--benchmark_filter=' + flt,
                        '--benchmark_out_format=json', '--benchmark_out=' + path],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        with open(path) as f:
            out = json.load(f)
    finally:
        os.remove(path)
    return [b for b in out.get('benchmarks', []) if b.get('run_type') == 'iteration']


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    a, b = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 6
    flt = sys.argv[4] if len(sys.argv) > 4 else 'size:0/threads:8/'
    got = {a: {k: [] for k in KEYS}, b: {k: [] for k in KEYS}}
    loads = []
    for r in range(rounds):
        for build in ((a, b) if r % 2 == 0 else (b, a)):
            with open('/proc/loadavg') as f:
                loads.append(float(f.read().split()[0]))
            for bm in run(build, flt):
                for k in KEYS:
                    if k in bm:
                        got[build][k].append(bm[k])
    print('%s rounds of %s, load %.1f-%.1f' % (rounds, flt, min(loads), max(loads)))
    print('%-16s %24s %24s' % ('ms', 'A median [min-max]', 'B median [min-max]'))
    for k in KEYS:
        cells = []
        for build in (a, b):
            v = got[build][k]
            cells.append('%7.1f [%6.1f-%6.1f]' % (statistics.median(v), min(v), max(v)) if v else '-')
        print('%-16s %24s %24s' % (k, cells[0], cells[1]))


if __name__ == '__main__':
    main()
