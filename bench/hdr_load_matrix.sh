#!/bin/bash
# The HDR render of 3 x 12 MP on 8 threads and RANSAC on 500 pairs with 30 %
# outliers (beside OpenCV's findHomography) under each load and OpenMP wait
# policy: quiet, every one of the 8 benchmark processors busy with a niced
# loop, one of them busy; OMP_WAIT_POLICY unset, active, passive. Medians
# and ranges of the repetitions; the machine's load before each run. The
# RANSAC rows beside OpenCV run under each load too (opencv_kernels.py).
#   bench/hdr_load_matrix.sh [build/default/bench] [repetitions]
set -u
bench=${1:-build/default/bench}
reps=${2:-3}
here=$(dirname "$0")
loops=()

start_loops() {  # start_loops CPU...: one niced busy loop pinned to each
  for c in "$@"; do
    nice -n 19 taskset -c "$c" sh -c 'while :; do :; done' &
    loops+=($!)
  done
}
stop_loops() {
  for p in "${loops[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  loops=()
}
trap stop_loops EXIT

# median [min-max] of one counter over the repetitions of a JSON output
summary() {  # summary FILE COUNTER
  python3 - "$1" "$2" <<'PY'
import json, statistics, sys
out = json.load(open(sys.argv[1]))
v = [b[sys.argv[2]] if sys.argv[2] in b else b["real_time"]
     for b in out["benchmarks"] if b.get("run_type") == "iteration"]
print("%9.1f [%.1f-%.1f]" % (statistics.median(v), min(v), max(v)), end="")
PY
}

run() {  # run LABEL: the render and RANSAC under the current load and policy
  local label=$1 json
  json=$(mktemp --suffix=.json)
  printf '%-28s load %-5s' "$label" "$(cut -d' ' -f1 /proc/loadavg)"
  "$bench/bench_hdr_render" --benchmark_filter='size:0/threads:8/' \
    --benchmark_repetitions="$reps" --benchmark_out_format=json --benchmark_out="$json" >/dev/null 2>&1
  printf ' render ms'; summary "$json" real_time
  printf '  align ms'; summary "$json" align_ms
  printf '  warp ms'; summary "$json" align_warp_ms
  printf '  match ms'; summary "$json" align_match_ms
  OMP_NUM_THREADS=1 "$bench/bench_registration" --benchmark_filter='RANSAC_30PercentOutliers/500' \
    --benchmark_repetitions=$((reps * 3)) --benchmark_out_format=json --benchmark_out="$json" >/dev/null 2>&1
  printf '  RANSAC ms'; summary "$json" real_time
  echo
  rm -f "$json"
}

for policy in unset active passive; do
  if [ "$policy" = unset ]; then unset OMP_WAIT_POLICY; else export OMP_WAIT_POLICY=$policy; fi
  run "quiet, policy $policy"
  start_loops 0 1 2 3 4 5 6 7
  run "8 busy cores, policy $policy"
  stop_loops
  start_loops 0
  run "1 busy core, policy $policy"
  stop_loops
done
unset OMP_WAIT_POLICY
for load in quiet all one; do
  /usr/bin/python3 "$here/opencv_kernels.py" --bench "$bench" --rows ransac --threads 1 --load "$load"
done
