#!/usr/bin/env bash
# The tool built without the x86 kernels (-DMOTTLE_SIMD=OFF: what an ARM build runs) against the
# default build, on 1080p clips held in memory (/dev/shm): 8-bit and 10-bit 4:2:0, float grey,
# and the 8-bit and 10-bit clips again with a curve. Each clip is timed at every frame count
# given (60 and 300 unless told otherwise) on one thread; the two binaries' runs alternate, one
# hyperfine run of each per round, so a change in the machine's load reaches both alike. The
# short clips show the noise construction most, as a filter makes it once. Prints the median
# times and their ratio per clip, and compares the two outputs' md5s: the builds must write the
# same bytes, and a difference is the one thing that makes the script fail.
#
# Usage: bench/portable_tool.sh DEFAULT_MOTTLE NOSIMD_MOTTLE [rounds] [frames...]
#   e.g. bench/portable_tool.sh build/mottle build-nosimd/mottle 5 60 300
# Needs: ffmpeg, hyperfine, jq.
set -euo pipefail

# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"

[ $# -ge 2 ] || { sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
fast=$(bench_absolute "$1")
portable=$(bench_absolute "$2")
rounds=${3:-5}
shift $(($# < 3 ? $# : 3))
frame_counts=("$@")
[ ${#frame_counts[@]} -gt 0 ] || frame_counts=(60 300)
bench_needs ffmpeg hyperfine jq
bench_work portable
cd "$work"

grain=(--var 4 --uvar 2 --hcorr 0.3 --vcorr 0.3 --seed 1 --quiet --threads 1)
curve=(--curve "16:0.4 128:1 235:0.5")
size=1920x1080
echo "== $size clips in $work, $rounds rounds per clip; $(nproc) hardware threads"
echo "   load before: $(uptime | sed 's/.*load average/load average/')"

# make_clip NAME FRAMES: the clip's file, and in input the options that read it.
make_clip() {
  local src=(-nostdin -v error -f lavfi -i "testsrc=size=$size:rate=30" -frames:v "$2")
  case $1 in
    8-bit) ffmpeg "${src[@]}" -pix_fmt yuv420p -f yuv4mpegpipe -y clip.y4m ;;
    10-bit) ffmpeg "${src[@]}" -pix_fmt yuv420p10le -strict -1 -f yuv4mpegpipe -y clip.y4m ;;
    float) ffmpeg "${src[@]}" -pix_fmt grayf32le -f rawvideo -y clip.raw ;;
  esac
  case $1 in
    float) input=(--raw "$size:grayf32le" clip.raw) ;;
    *) input=(clip.y4m) ;;
  esac
}

# median FILE...: the median of the mean times of the hyperfine exports named, in seconds.
median() {
  jq -s '[.[].results[0].mean] | sort | if length % 2 == 1 then .[length / 2 | floor]
         else (.[length / 2 - 1] + .[length / 2]) / 2 end' "$@"
}

results=()
differ=0
for frames in "${frame_counts[@]}"; do
  for kind in 8-bit 10-bit float; do
    make_clip "$kind" "$frames"
    variants=(plain)
    [ "$kind" = float ] || variants+=(curve)
    for variant in "${variants[@]}"; do
      opts=("${grain[@]}")
      [ "$variant" = curve ] && opts+=("${curve[@]}")
      name="$kind${variant/plain/}"
      name=${name/curve/ + curve}
      # Same bytes from both builds, or the timings compare different work.
      sums=$("$fast" "${opts[@]}" "${input[@]}" - | md5sum | cut -d' ' -f1)
      sump=$("$portable" "${opts[@]}" "${input[@]}" - | md5sum | cut -d' ' -f1)
      if [ "$sums" != "$sump" ]; then
        echo "!! $name, $frames frames: the outputs differ ($sums against $sump)"
        differ=1
      fi
      # A command line for hyperfine without a shell: each word quoted for its own splitter.
      qopts=$(printf "'%s' " "${opts[@]}" "${input[@]}")
      rm -f fast-*.json portable-*.json
      "$fast" "${opts[@]}" "${input[@]}" - >/dev/null # warm the page cache and the binary
      for round in $(seq "$rounds"); do
        hyperfine -N --runs 1 --style none --export-json "fast-$round.json" \
          "'$fast' $qopts -" >/dev/null
        hyperfine -N --runs 1 --style none --export-json "portable-$round.json" \
          "'$portable' $qopts -" >/dev/null
      done
      tf=$(median fast-*.json)
      tp=$(median portable-*.json)
      line=$(awk -v n="$name" -v f="$frames" -v a="$tf" -v b="$tp" -v s="$sums" \
        'BEGIN { printf "  %-16s %4d frames  %7.3f s  %7.3f s  %5.2fx  %s", n, f, a, b, b / a, s }')
      echo "$line"
      results+=("$line")
    done
    rm -f clip.y4m clip.raw
  done
done

echo
echo "== medians: default build, without the x86 kernels, their ratio, the output md5"
printf '%s\n' "${results[@]}"
echo "   load after: $(uptime | sed 's/.*load average/load average/')"
exit "$differ"
