#!/usr/bin/env bash
# Fuzzes the stream readers and the curve parser under the address and undefined-behaviour
# sanitizers.
# Usage: tests/fuzz/run.sh DURATION_SECONDS (split evenly between the fuzzers).
set -euo pipefail
cd "$(dirname "$0")/../.."

duration="${1:?usage: tests/fuzz/run.sh DURATION_SECONDS}"
jobs="${MOTTLE_JOBS:-$(nproc)}"
build=build-fuzz
fuzzers=(fuzz_y4m fuzz_raw fuzz_curve)

# The libraries need libFuzzer's coverage hooks too, or it fuzzes blind past the entry point.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DMOTTLE_FUZZ=ON -DMOTTLE_SANITIZE=ON \
      -DMOTTLE_TESTS=OFF -DMOTTLE_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${fuzzers[@]}"

each=$(( duration / ${#fuzzers[@]} ))
[ "$each" -ge 1 ] || each=1

# Writes one fuzzer's report to $build/$name.report and its exit status to $build/$name.status.
fuzz_one() {
  local name=$1 status=0
  local corpus="tests/fuzz/corpus/${name#fuzz_}"
  # New inputs go to a scratch corpus, so the tree's seeds stay small and reviewed.
  local work="$build/corpus-${name#fuzz_}"
  local artifacts="$build/artifacts-${name#fuzz_}/"
  mkdir -p "$work" "$artifacts"
  {
    echo "fuzzing $name for ${each}s"
    if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
         "$build/$name" "$work" "$corpus" -max_total_time="$each" -timeout=10 \
         -rss_limit_mb=2048 -max_len=65536 -artifact_prefix="$artifacts" \
         -print_final_stats=1 >"$build/$name.log" 2>&1; then
      echo "$name failed; the input that broke it is in $artifacts"
      tail -n 60 "$build/$name.log"
      status=1
    else
      grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$build/$name.log" || true
    fi
  } >"$build/$name.report"
  echo "$status" >"$build/$name.status"
}

# A fuzzer is one process on one core: as many run at once as there are jobs, each for its share
# of the duration.
for name in "${fuzzers[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  rm -f "$build/$name.status"
  fuzz_one "$name" &
done
wait
status=0
for name in "${fuzzers[@]}"; do
  cat "$build/$name.report"
  [ "$(cat "$build/$name.status" 2>/dev/null)" = 0 ] || status=1
done
exit "$status"
