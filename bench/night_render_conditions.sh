#!/bin/sh
# The night render through the plug-in (bench_camera_plugins_engines,
# BM_NightRenderThreads) under the machine conditions a HAL meets: as quiet
# as the machine is, with OMP_WAIT_POLICY=active and =passive, with a niced
# busy loop pinned to each of the 8 processors the benchmark uses, and with
# one busy processor. Each condition runs REPS repetitions of 3 renders and
# prints the median, lowest and highest repetition (ms) and the load. With
# several build trees (a base and a change) each condition runs them in
# turn, so both meet the same load.
# Usage: REPS=3 bench/night_render_conditions.sh BUILD_DIR [BUILD_DIR ...]
set -eu
reps=${REPS:-3}
filter=${FILTER:-BM_NightRenderThreads/threads:8}
loops=""

busy() {  # busy CPU...: one niced endless loop pinned to each
  for c in "$@"; do
    nice -n 19 taskset -c "$c" sh -c 'while :; do :; done' &
    loops="$loops $!"
  done
}
calm() {
  for p in $loops; do kill "$p" 2>/dev/null || true; done
  for p in $loops; do wait "$p" 2>/dev/null || true; done
  loops=""
}
trap calm EXIT
trap 'exit 1' INT TERM

one() {  # build tree, label, then environment assignments for the benchmark
  bin=$1/bench/bench_camera_plugins_engines
  label="$2 [$(basename "$(dirname "$(dirname "$1")")")]"
  shift 2
  load=$(cut -d' ' -f1 /proc/loadavg)
  env "$@" "$bin" --benchmark_filter="$filter" --benchmark_repetitions="$reps" \
    --benchmark_report_aggregates_only=false 2>/dev/null |
    awk -v label="$label" -v load="$load" '
      $1 ~ /iterations:[0-9]+\/real_time$/ { t[n++] = $2 }
      END {
        if (n == 0) { printf "%-34s no result\n", label; exit }
        for (i = 0; i < n; ++i) for (j = i + 1; j < n; ++j) if (t[j] < t[i]) { x = t[i]; t[i] = t[j]; t[j] = x }
        m = n % 2 ? t[(n - 1) / 2] : (t[n / 2 - 1] + t[n / 2]) / 2
        printf "%-34s median %6.0f  min %6.0f  max %6.0f ms  (%d reps, load %s)\n", label, m, t[0], t[n - 1], n, load
      }'
}

run() {
  for b in $trees; do one "$b" "$@"; done
}
trees="$*"

run "quiet"
run "quiet, active" OMP_WAIT_POLICY=active
run "quiet, passive" OMP_WAIT_POLICY=passive
busy 0 1 2 3 4 5 6 7
run "8 busy cores"
run "8 busy cores, active" OMP_WAIT_POLICY=active
run "8 busy cores, passive" OMP_WAIT_POLICY=passive
calm
busy 3
run "1 busy core"
run "1 busy core, active" OMP_WAIT_POLICY=active
run "1 busy core, passive" OMP_WAIT_POLICY=passive
calm
