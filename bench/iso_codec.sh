#!/usr/bin/env bash
# The --iso grain of the filter and of the AV1 table it writes, at 16 grey levels: a clip of 16
# bands of flat grey (8-bit levels 16 to 226) is grained by the filter with --iso, and separately
# encoded by aomenc with the table mottle writes for the same options and decoded by dav1d with
# and without its grain. Prints, per transfer and depth, each band's luma deviation (8-bit units)
# by the filter and by AV1 and the worst difference; the filter against the model is
# bench/iso_accuracy's.
#
# Usage: bench/iso_codec.sh path/to/mottle path/to/grain_stats [WIDTHxHEIGHT]
# Environment: ISO_CODEC_ISO (default 1600), ISO_CODEC_FRAMES (default 12),
# ISO_CODEC_TRANSFERS, ISO_CODEC_BITS, ISO_CODEC_JOBS (default 4).
set -euo pipefail

# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"

mottle=${1:?usage: $0 path/to/mottle path/to/grain_stats [WIDTHxHEIGHT]}
stats=${2:?usage: $0 path/to/mottle path/to/grain_stats [WIDTHxHEIGHT]}
size=${3:-1920x1080}
width=${size%x*}
height=${size#*x}
iso=${ISO_CODEC_ISO:-1600}
frames=${ISO_CODEC_FRAMES:-12}
transfers=${ISO_CODEC_TRANSFERS:-srgb bt1886 gamma22 gamma28 pq hlg}
depths=${ISO_CODEC_BITS:-8 10}
parallel=${ISO_CODEC_JOBS:-4}
bench_needs aomenc dav1d

work=$(mktemp -d "${TMPDIR:-/tmp}/mottle-iso-codec-XXXXXX")
trap 'rm -rf "$work"' EXIT

# run_case BITS TRANSFER: writes $work/BITS-TRANSFER.txt, one line a band:
# level filter-deviation av1-deviation
run_case() {
  local bits=$1 transfer=$2
  local dir="$work/$bits-$transfer"
  mkdir "$dir"
  "$stats" bands "$width" "$height" 420 "$bits" "$frames" "$dir/grey.y4m"
  local opts=(--iso "$iso" --transfer "$transfer" -q --seed 5)
  "$mottle" "${opts[@]}" "$dir/grey.y4m" "$dir/filter.y4m"
  "$mottle" "${opts[@]}" --av1-grain-table "$dir/grain.tbl" "$dir/grey.y4m"
  aomenc --film-grain-table="$dir/grain.tbl" --end-usage=q --cq-level=1 --cpu-used=6 \
         --bit-depth="$bits" --input-bit-depth="$bits" -o "$dir/av1.ivf" "$dir/grey.y4m" \
         >/dev/null 2>"$dir/aomenc.txt" || { cat "$dir/aomenc.txt" >&2; return 1; }
  dav1d -q -i "$dir/av1.ivf" -o "$dir/grain.y4m"
  dav1d -q --filmgrain 0 -i "$dir/av1.ivf" -o "$dir/plain.y4m"
  "$stats" banddiff "$dir/grey.y4m" "$dir/filter.y4m" >"$dir/filter.txt"
  "$stats" banddiff "$dir/plain.y4m" "$dir/grain.y4m" >"$dir/av1.txt"
  join "$dir/filter.txt" "$dir/av1.txt" >"$work/$bits-$transfer.txt"
  rm -rf "$dir"
}

for bits in $depths; do
  for transfer in $transfers; do
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n; done
    run_case "$bits" "$transfer" &
  done
done
wait

echo "ISO $iso, ${width}x${height}, $frames frames: luma deviation (8-bit units) by band"
overall=0
for bits in $depths; do
  for transfer in $transfers; do
    echo "$transfer, $bits bits:"
    awk '{ d = 100 * ($3 / $2 - 1); printf "  level %3d  filter %.4f  AV1 %.4f  %+.2f%%\n", $1, $2, $3, d }' \
        "$work/$bits-$transfer.txt"
    worst=$(awk 'BEGIN { w = 0 } { d = 100 * ($3 / $2 - 1); if (d < 0) d = -d; if (d > w) w = d }
                 END { printf "%.2f", w }' "$work/$bits-$transfer.txt")
    echo "  worst $worst%"
    overall=$(awk -v a="$overall" -v b="$worst" 'BEGIN { print (b > a ? b : a) }')
  done
done
echo "overall worst $overall%"
