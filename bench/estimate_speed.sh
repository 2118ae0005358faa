#!/usr/bin/env bash
# Speed of mottle --estimate on one core: a 1080p 4:2:0 clip of a photograph (Debian's
# python3-skimage data, or ffmpeg's test pattern without it), slowly panning, grained by the
# tool, held in memory (/dev/shm). Times blind and clean-copy estimates, each with --every 1, 2
# and 4, pinned to one CPU, by hyperfine, and prints frames per second (the target is 30 or
# more).
#
# Usage: bench/estimate_speed.sh [path/to/mottle] [frames] [pixfmt]
# Needs: ffmpeg, hyperfine, taskset. Results never fail anything.
set -euo pipefail

# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"

mottle=$(bench_absolute "${1:-build/mottle}")
frames=${2:-120}
pixfmt=${3:-yuv420p}
bench_needs ffmpeg hyperfine taskset
bench_work estimate
cd "$work"

photo=/usr/lib/python3/dist-packages/skimage/data/coffee.png
if [ -f "$photo" ]; then
  source=(-loop 1 -i "$photo")
  fit="scale=2400:-2:flags=bicubic,crop=1920:1080:'8+n':'8+n'"
else
  source=(-f lavfi -i "testsrc2=size=2000x1200:rate=25")
  fit="crop=1920:1080:'8+n':'8+n'"
fi
echo "== making $frames frames of 1080p $pixfmt in $work"
ffmpeg -nostdin -v error "${source[@]}" -vf "$fit,format=$pixfmt" -frames:v "$frames" \
       -strict -1 -f yuv4mpegpipe -y clean.y4m
"$mottle" -q --var 4 --uvar 1 --hcorr 0.3 --vcorr 0.3 --seed 1 clean.y4m grained.y4m

cpu=$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')
commands=()
for every in 1 2 4; do
  commands+=("taskset -c $cpu $mottle --estimate --every $every grained.y4m")
done
for every in 1 2 4; do
  commands+=("taskset -c $cpu $mottle --estimate --every $every --denoised clean.y4m grained.y4m")
done
hyperfine --warmup 1 --runs 5 --export-json times.json "${commands[@]}" >/dev/null
echo "== frames per second on CPU $cpu (median of 5 runs)"
python3 - "$frames" <<'PY'
import json, sys
frames = int(sys.argv[1])
for r in json.load(open("times.json"))["results"]:
    print(f"  {frames / r['median']:7.1f} fps  {r['command'].split('mottle ', 1)[1]}")
PY
