#!/usr/bin/env bash
# Interoperability of mottle with ffmpeg, a peer nobody here wrote: ffmpeg makes clips in several
# pixel formats and depths (y4m and raw, alpha among them), mottle grains them, and ffmpeg decodes
# the results again. Checked: same size, pixel format and frame count as the input; grain on the
# planes that should get it; alpha planes byte for byte unchanged; the 9-bit refusal.
#
# Usage: tests/interop/ffmpeg.sh path/to/mottle
set -euo pipefail

mottle=${1:?usage: $0 path/to/mottle}
mottle=$(cd "$(dirname "$mottle")" && pwd)/$(basename "$mottle")
for tool in ffmpeg ffprobe md5sum; do
  command -v "$tool" >/dev/null || { echo "ffmpeg.sh: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/mottle-interop-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

size=128x72
frames=10
failures=0
checks=0
pass() { checks=$((checks + 1)); }
fail() { checks=$((checks + 1)); failures=$((failures + 1)); echo "FAIL: $*" >&2; }

# make FILE FORMAT CONTAINER: a moving ffmpeg test pattern.
make_clip() {
  local muxer=yuv4mpegpipe
  [ "$3" = raw ] && muxer=rawvideo
  ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$frames" \
         -pix_fmt "$2" -strict -1 -f "$muxer" -y "$1"
}

# input options for ffmpeg/ffprobe reading FILE of FORMAT in CONTAINER
demux_args() {
  if [ "$2" = raw ]; then
    echo "-f rawvideo -video_size $size -pixel_format $1"
  else
    echo "-f yuv4mpegpipe"
  fi
}

probe() { # FILE FORMAT CONTAINER -> "width,height,pix_fmt,frames"
  # shellcheck disable=SC2046
  ffprobe -v error $(demux_args "$2" "$3") -count_frames -select_streams v:0 \
          -show_entries stream=width,height,pix_fmt,nb_read_frames -of csv=p=0 "$1"
}

plane() { # FILE FORMAT CONTAINER PLANE -> raw bytes of that plane of every frame, on stdout
  # shellcheck disable=SC2046
  ffmpeg -nostdin -v error $(demux_args "$2" "$3") -i "$1" -vf "extractplanes=$4" \
         -f rawvideo -
}

# case FORMAT CONTAINER GRAINED_PLANES KEPT_PLANES
run_case() {
  local fmt=$1 container=$2 grained=$3 kept=$4
  local in="in-$fmt.$container" out="out-$fmt.$container" raw=()
  [ "$container" = raw ] && raw=(--raw "$size:$fmt")
  make_clip "$in" "$fmt" "$container"
  if ! "$mottle" -q "${raw[@]}" --var 16 --uvar 16 --seed 7 "$in" "$out" 2>err.txt; then
    fail "$fmt ($container): mottle failed: $(cat err.txt)"
    return
  fi
  local want got
  want=$(probe "$in" "$fmt" "$container")
  got=$(probe "$out" "$fmt" "$container")
  if [ "$want" = "$got" ] && [ "${got##*,}" = "$frames" ]; then pass; else
    fail "$fmt ($container): ffprobe says '$got', the input was '$want'"
  fi
  local p before after
  for p in $grained $kept; do
    before=$(plane "$in" "$fmt" "$container" "$p" | md5sum)
    after=$(plane "$out" "$fmt" "$container" "$p" | md5sum)
    case " $kept " in
      *" $p "*) if [ "$before" = "$after" ]; then pass; else
                  fail "$fmt ($container): plane $p changed"; fi ;;
      *) if [ "$before" != "$after" ]; then pass; else
           fail "$fmt ($container): plane $p has no grain"; fi ;;
    esac
  done
  echo "ok: $fmt ($container): $got; grain on: $grained${kept:+; unchanged: $kept}"
}

run_case yuv420p   y4m "y u v" ""
run_case yuv422p   y4m "y u v" ""
run_case yuv444p   y4m "y u v" ""
run_case yuv411p   y4m "y u v" ""
run_case gray      y4m "y" ""
run_case yuv420p10le y4m "y u v" ""
run_case yuv444p12le y4m "y u v" ""
run_case yuv422p16le y4m "y u v" ""
run_case gray16le  y4m "y" ""
run_case yuva444p  y4m "y u v" "a"
run_case yuva420p  raw "y u v" "a"
run_case yuva422p10le raw "y u v" "a"
run_case gbrp      raw "r g b" ""
run_case gbrap16le raw "r g b" "a"
run_case gbrpf32le raw "r g b" ""
run_case bgr24     raw "r g b" ""
run_case yuyv422   raw "y u v" ""

# Through pipes end to end, as in an encoding pipeline, with the frame count given.
want=$(ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$frames" \
         -pix_fmt yuv420p -f yuv4mpegpipe - | ffprobe -v error -count_frames \
         -show_entries stream=width,height,pix_fmt,nb_read_frames -of csv=p=0 -i -)
got=$(ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$frames" \
        -pix_fmt yuv420p -f yuv4mpegpipe - |
      "$mottle" -q --frames "$frames" --var 4 --seed 1 --threads 4 - - |
      ffprobe -v error -count_frames -show_entries stream=width,height,pix_fmt,nb_read_frames \
              -of csv=p=0 -i -)
if [ "$want" = "$got" ]; then pass; echo "ok: pipe to pipe: $got"; else
  fail "pipe to pipe: ffprobe says '$got', expected '$want'"
fi

# ffmpeg's 9-bit forms are refused with one clear line, not misread.
make_clip in-9bit.y4m yuv420p9le y4m
if "$mottle" -q in-9bit.y4m out-9bit.y4m 2>err.txt; then
  fail "9-bit input was accepted"
elif [ "$(wc -l <err.txt)" -eq 1 ] && grep -q '^mottle: .*9-bit' err.txt && [ ! -e out-9bit.y4m ]
then pass; echo "ok: 9-bit refused: $(cat err.txt)"; else
  fail "9-bit refusal: $(cat err.txt)"
fi

echo "ffmpeg.sh: $((checks - failures)) of $checks checks passed"
[ "$failures" -eq 0 ]
