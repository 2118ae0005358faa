#!/usr/bin/env bash
# The --iso grain table against a real AV1 encoder and decoder: flat clips at a few grey levels
# are grained by the filter with --iso, and separately encoded by aomenc with the table mottle
# writes for the same options and decoded by dav1d with and without its grain. The luma grain's
# deviation at each level must agree within 5% (its variance within about 10%).
#
# Usage: tests/codec/iso_grain.sh path/to/mottle path/to/grain_stats
# Exit 77 (skipped) when aomenc or dav1d is missing.
set -euo pipefail

# shellcheck source=SCRIPTDIR/av1_round_trip.sh
. "$(dirname "$0")/av1_round_trip.sh"
codec_begin iso_grain.sh mottle-iso "$@"

# The model shares the sensor among the clip's pixels, so a small clip takes a high ISO for grain
# of ordinary strength (ISO 6400 here is ISO 100 at 1080p). Both the filter and the table undo
# their rounding, so grain under a step agrees too; the 8-bit cases at ISO 25600 put it at 0.3
# to 0.6 steps. AV1's grain settles over frames, the filter's over seeds.
codec_clip ISO_GRAIN 256 128 96

# run_case BITS TRANSFER ISO LEVEL NUMBER
run_case() {
  local bits=$1 transfer=$2 iso=$3 level=$4
  local name="${bits}-bit $transfer ISO $iso, level $level"
  local work="$work/$5"
  mkdir "$work"
  "$stats" flat "$width" "$height" 420 "$bits" "$frames" "$work/grey.y4m" "$level"
  local opts=(--iso "$iso" --transfer "$transfer" -q)
  pooled_filter "$work/grey.y4m" "$work/filter.y4m" "${opts[@]}"
  "$mottle" "${opts[@]}" --seed 11 --av1-grain-table "$work/grain.tbl" "$work/grey.y4m"
  av1_round_trip "$bits" "$work/grain.tbl" "$work/grey.y4m" "$work" || return 1
  local want got
  want=$("$stats" diff "$work/grey.y4m" "$work/filter.y4m" | awk '$1 == "Y" { print $2 }')
  got=$("$stats" diff "$work/plain.y4m" "$work/grain.y4m" | awk '$1 == "Y" { print $2 }')
  if awk -v w="$want" -v g="$got" 'BEGIN { d = sqrt(g / w) - 1; exit !(w > 0 && d < 0.05 && d > -0.05) }'; then
    echo "ok: $name"
  else
    echo "FAIL: $name"
  fi
  awk -v w="$want" -v g="$got" 'BEGIN { printf "  Y deviation %.4f (AV1) vs %.4f (filter), %+.1f%%\n", sqrt(g), sqrt(w), 100 * (sqrt(g / w) - 1) }'
  rm -f "$work"/*.y4m "$work"/*.ivf
}

for level in 40 110 180; do
  start_case 8 bt1886 819200 "$level"
  start_case 10 pq 1638400 "$level"
  start_case 10 hlg 204800 "$level"
done
start_case 8 bt1886 25600 110
start_case 8 hlg 25600 180
wait

codec_end
