#!/usr/bin/env bash
# Start-up and peak memory against the thread count at 2160p 4:2:0 10-bit: in this project's host
# (bench_threads, one process per count) and in the tool (a 16-frame y4m run per count, its peak
# resident size and wall time from /usr/bin/time). Results never fail anything.
#
# Usage: bench/threads.sh [build-dir]
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
build=${1:-build}
build=$(cd "$build" && pwd)
counts="1 4 8 16"

echo "== our host: making the filter and serving 8 frames per thread"
for n in $counts; do "$build/bench_threads" "$n"; done

bench_work threads
frames=16
{
  printf 'YUV4MPEG2 W3840 H2160 F25:1 Ip A1:1 C420p10 XYSCSS=420P10\n'
  frame=$((3840 * 2160 * 3))
  for _ in $(seq "$frames"); do
    printf 'FRAME\n'
    head -c "$frame" /dev/zero
  done
} > "$work/in.y4m"

echo
echo "== the tool: $frames frames of 2160p 10-bit, file to file"
for n in $counts; do
  /usr/bin/time -f "threads $n  wall %e s  peak %M KiB" \
    "$build/mottle" --var 4 --uvar 2 --hcorr 0.3 --vcorr 0.3 --seed 1 --quiet --threads "$n" \
    "$work/in.y4m" "$work/out.y4m"
done
