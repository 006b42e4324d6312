#!/usr/bin/env bash
# Start-up and idle memory of quivet beside a bare WebKitGTK window (the floor of the
# stack), under Xvfb. Not part of `make test`.
#   bench/startup/run.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build_dir=$(cd "${1:-build}" && pwd)
runs=${2:-5}
if [[ -z "${QUIVET_BENCH_UNDER_XVFB:-}" ]]; then
  QUIVET_BENCH_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$build_dir" "$runs"
fi

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

descendants() {  # pid: the pid and every process below it
  echo "$1"
  for child in $(pgrep -P "$1" || true); do descendants "$child"; done
}

pss_kib() {  # pid: summed proportional set size of the process tree
  local total=0 value
  for p in $(descendants "$1"); do
    value=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    total=$(( total + ${value:-0} ))
  done
  echo "$total"
}

measure() {  # label program: prints "label bridge_ms paint_ms pss_kib"
  local label=$1 program=$2 state log start pid bridge paint pss
  state=$(mktemp -d)
  log="$state/stderr"
  start=$(now_ms)
  HOME="$state" XDG_CONFIG_HOME="$state/config" XDG_DATA_HOME="$state/data" XDG_CACHE_HOME="$state/cache" \
    QUIVET_STARTUP_TRACE=1 "$program" 2>"$log" &
  pid=$!
  for _ in $(seq 1 400); do
    grep -qs 'first-bridge-call' "$log" && grep -qs 'first-paint' "$log" && break
    sleep 0.05
  done
  bridge=$(awk '/first-bridge-call/ {split($3, n, "."); print n[1]}' "$log")
  paint=$(awk '/first-paint/ {split($3, n, "."); print n[1]}' "$log")
  sleep 3  # let start-up work settle before reading idle memory
  pss=$(pss_kib "$pid")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$state"
  echo "$label $(( ${bridge:-0} - start )) $(( ${paint:-0} - start )) $pss"
}

results=$(mktemp)
for i in $(seq 1 "$runs"); do
  measure bare "$build_dir/bench/bench-bare-window" >>"$results"
  measure quivet "$build_dir/quivet" >>"$results"
done

median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : int((v[NR/2] + v[NR/2+1]) / 2)}'; }
printf '%-8s %18s %14s %16s\n' program "first bridge ms" "first paint ms" "idle PSS MiB"
for label in bare quivet; do
  b=$(awk -v l=$label '$1==l {print $2}' "$results" | median)
  p=$(awk -v l=$label '$1==l {print $3}' "$results" | median)
  m=$(awk -v l=$label '$1==l {print $4}' "$results" | median)
  printf '%-8s %18s %14s %16.1f\n' "$label" "$b" "$p" "$(awk -v m="$m" 'BEGIN {print m / 1024}')"
done
qb=$(awk '$1=="quivet" {print $2}' "$results" | median); bb=$(awk '$1=="bare" {print $2}' "$results" | median)
qp=$(awk '$1=="quivet" {print $3}' "$results" | median); bp=$(awk '$1=="bare" {print $3}' "$results" | median)
printf 'ratio to the floor (median of %s runs): first bridge call %.2fx, first paint %.2fx\n' "$runs" \
  "$(awk -v a="$qb" -v b="$bb" 'BEGIN {print a / b}')" "$(awk -v a="$qp" -v b="$bp" 'BEGIN {print a / b}')"
rm -f "$results"
