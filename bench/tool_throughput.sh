#!/usr/bin/env bash
# Throughput of the mottle tool on a 4:2:0 y4m clip held in memory (/dev/shm; 1080p 8-bit unless
# told otherwise), file to file and pipe to pipe, beside a plain copy of the stream (cat), ffmpeg
# passing the same y4m through unchanged (y4m demuxer to y4m muxer, frames untouched: its rawvideo
# copy; ffmpeg 5's y4m muxer takes no -c copy) and, for 8-bit clips, ffmpeg's own noise filter on
# one thread as a speed peer (a different filter), all measured in one hyperfine run per mode.
# Then --stats shows where the tool's time goes, and perf (when it may record here) the hottest
# functions.
#
# Usage: bench/tool_throughput.sh [path/to/mottle] [frames] [WxH] [pixfmt]
#   e.g. bench/tool_throughput.sh build/mottle 60 3840x2160 yuv420p10le
# Needs: ffmpeg, hyperfine; perf optional. Results never fail anything.
set -euo pipefail

# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"

mottle=$(bench_absolute "${1:-build/mottle}")
frames=${2:-300}
size=${3:-1920x1080}
pixfmt=${4:-yuv420p}
bench_needs ffmpeg hyperfine
bench_work bench
cd "$work"

echo "== making $frames frames of $size $pixfmt (ffmpeg testsrc) in $work"
ffmpeg -nostdin -v error -f lavfi -i "testsrc=size=$size:rate=30" -frames:v "$frames" \
       -pix_fmt "$pixfmt" -strict -1 -f yuv4mpegpipe -y in.y4m
bytes=$(stat -c %s in.y4m)
echo "   $((bytes / 1048576)) MiB; $(nproc) hardware threads"

grain="--var 4 --uvar 2 --hcorr 0.3 --vcorr 0.3 --seed 1 --quiet"
remux="ffmpeg -nostdin -v error -threads 1 -f yuv4mpegpipe"
# ffmpeg's noise filter takes 8-bit formats only.
peer_files=()
peer_pipes=()
if [ "$pixfmt" = yuv420p ]; then
  noise="ffmpeg -nostdin -v error -threads 1 -filter_threads 1 -f yuv4mpegpipe"
  vf="noise=c0s=8:c1s=6:c2s=6:allf=t"
  peer_files=(-n "ffmpeg noise, 1 thread" "$noise -i in.y4m -vf $vf -f yuv4mpegpipe -y out.y4m")
  peer_pipes=(-n "ffmpeg noise, 1 thread"
              "cat in.y4m | $noise -i - -vf $vf -f yuv4mpegpipe - | cat > /dev/null")
fi

echo
echo "== file to file"
hyperfine --warmup 1 --runs 5 --time-unit second --style basic --export-markdown files.md \
  -n "cat" "cat in.y4m > out.y4m" \
  -n "ffmpeg y4m to y4m" "$remux -i in.y4m -f yuv4mpegpipe -y out.y4m" \
  -n "mottle --threads 1" "$mottle $grain --threads 1 in.y4m out.y4m" \
  -n "mottle --threads 2" "$mottle $grain --threads 2 in.y4m out.y4m" \
  -n "mottle --threads 4" "$mottle $grain --threads 4 in.y4m out.y4m" \
  -n "mottle --threads 8" "$mottle $grain --threads 8 in.y4m out.y4m" \
  -n "mottle (default threads)" "$mottle $grain in.y4m out.y4m" \
  -n "mottle, no grain, 1 thread" "$mottle --var 0 --uvar 0 --seed 1 --quiet --threads 1 in.y4m out.y4m" \
  "${peer_files[@]}"

echo
echo "== pipe to pipe"
hyperfine --warmup 1 --runs 5 --time-unit second --style basic --export-markdown pipes.md \
  -n "cat" "cat in.y4m | cat | cat > /dev/null" \
  -n "ffmpeg y4m to y4m" "cat in.y4m | $remux -i - -f yuv4mpegpipe - | cat > /dev/null" \
  -n "mottle --threads 1" "cat in.y4m | $mottle $grain --threads 1 --frames $frames - - | cat > /dev/null" \
  -n "mottle --threads 2" "cat in.y4m | $mottle $grain --threads 2 --frames $frames - - | cat > /dev/null" \
  -n "mottle --threads 4" "cat in.y4m | $mottle $grain --threads 4 --frames $frames - - | cat > /dev/null" \
  -n "mottle --threads 8" "cat in.y4m | $mottle $grain --threads 8 --frames $frames - - | cat > /dev/null" \
  -n "mottle (default threads)" "cat in.y4m | $mottle $grain --frames $frames - - | cat > /dev/null" \
  "${peer_pipes[@]}"

echo
echo "== results (mean seconds; MB/s of the stream; fps)"
for mode in files pipes; do
  echo "-- $mode"
  # hyperfine's markdown rows: | `name` | mean ± sd | min | max | relative |
  grep '^| `' "$mode.md" | while IFS='|' read -r _ name mean _; do
    name=${name//\`/}
    sec=${mean%%±*}
    awk -v n="$name" -v s="$sec" -v b="$bytes" -v f="$frames" \
        'BEGIN { printf "  %-28s %7.3f s  %7.0f MB/s  %6.1f fps\n", n, s, b / s / 1e6, f / s }'
  done
done

echo
echo "== where mottle spends its time (--stats; input reading runs on a thread of its own and"
echo "   filtering on the worker threads, so the parts overlap and need not add up to the total)"
for t in 1 8 default; do
  opt=(--threads "$t")
  [ "$t" = default ] && opt=()
  "$mottle" $grain --stats "${opt[@]}" in.y4m out.y4m 2>&1 | sed 's/^/  /'
done

echo
echo "== the same 8 pixels narrower: rows no longer match the host's 64-byte frame pitch, so the"
echo "   reader and writer copy between the stream's rows and the frames (at full width they move"
echo "   the bytes straight in and out, and the copy lines above stay near zero)"
narrow="$(( ${size%x*} - 8 ))x${size#*x}"
ffmpeg -nostdin -v error -f lavfi -i "testsrc=size=$narrow:rate=30" -frames:v "$frames" \
       -pix_fmt "$pixfmt" -strict -1 -f yuv4mpegpipe -y narrow.y4m
"$mottle" $grain --stats narrow.y4m out.y4m 2>&1 | sed 's/^/  /'
rm -f narrow.y4m

echo
if perf record -q -o perf.data -g -- "$mottle" $grain in.y4m out.y4m >/dev/null 2>&1; then
  echo "== perf: the hottest functions of one default run (self time)"
  perf report -i perf.data --no-children --sort dso,symbol --stdio -g none 2>/dev/null |
    grep -E '^ +[0-9]' | awk 'NR <= 15 { printf "  %7s  %-22s %s\n", $1, $2, $4 }'
else
  echo "== perf cannot record here (perf_event_paranoid or a container); --stats above stands"
fi
