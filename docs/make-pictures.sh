#!/usr/bin/env bash
# Makes the README's pictures in docs/ with the tool and ffmpeg:
#   grain.png        a photograph (Debian's python3-skimage ships it) before and after, with
#                    the tool's --preview: full size above, the centre at 4x below;
#   curve.png        a ramp from black to white, with plain grain above and grain following
#                    brightness (--shadows 0.25 --highlights 0.25) below, at 2x;
#   correlation.png  flat grey with uncorrelated grain and with --hcorr 0.5 --vcorr 0.5, at 4x;
#                    each blend at 0.5 keeps a third of the variance, so the correlated grain
#                    gets 9 times the var for the same strength.
# Usage: docs/make-pictures.sh [path/to/mottle]   (default: build/mottle)
set -euo pipefail
cd "$(dirname "$0")/.."
mottle=$(realpath "${1:-build/mottle}")
photo=/usr/lib/python3/dist-packages/skimage/data/chelsea.png
[ -f "$photo" ] || { echo "make-pictures.sh: $photo is missing (apt-get install python3-skimage)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "make-pictures.sh: ffmpeg is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
y4m=(-pix_fmt yuv420p -strict -1 -f yuv4mpegpipe)
font=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
[ -f "$font" ] || { echo "make-pictures.sh: $font is missing (apt-get install fonts-dejavu-core)" >&2; exit 1; }
# An ffmpeg filter putting a dark bar with the text above a panel, as the preview labels its own.
label() { echo "pad=iw:ih+16:0:16:0x303030,drawtext=fontfile=$font:fontsize=12:fontcolor=0xe0e0e0:x=4:y=2:text='$1'"; }

ffmpeg -v error -i "$photo" -vf "scale=300:-2:flags=lanczos,crop=240:160" "${y4m[@]}" "$work/photo.y4m"
"$mottle" --quiet --var 14 --uvar 3 --hcorr 0.3 --vcorr 0.3 --seed 5 --preview docs/grain.png \
  "$work/photo.y4m" "$work/grained.y4m"

# Grey ramps and flat grey: chroma stays neutral, so the pictures are stored as greyscale.
ffmpeg -v error -f lavfi -i "color=gray:s=256x48:d=1,format=yuv420p,geq=lum='X':cb=128:cr=128" \
  -frames:v 1 "${y4m[@]}" "$work/ramp.y4m"
"$mottle" --quiet --var 40 --seed 5 "$work/ramp.y4m" "$work/ramp-plain.y4m"
"$mottle" --quiet --var 40 --shadows 0.25 --highlights 0.25 --seed 5 "$work/ramp.y4m" \
  "$work/ramp-curve.y4m"
ffmpeg -v error -i "$work/ramp-plain.y4m" -i "$work/ramp-curve.y4m" -filter_complex \
  "[0]scale=iw*2:ih*2:flags=neighbor,$(label "var=40")[a];
   [1]scale=iw*2:ih*2:flags=neighbor,$(label "var=40 shadows=0.25 highlights=0.25")[b];
   [a][b]vstack,format=gray" -frames:v 1 -y docs/curve.png

ffmpeg -v error -f lavfi -i "color=0x808080:s=64x64:d=1,format=yuv420p" -frames:v 1 "${y4m[@]}" \
  "$work/grey.y4m"
"$mottle" --quiet --var 25 --seed 5 "$work/grey.y4m" "$work/grey-0.y4m"
"$mottle" --quiet --var 225 --hcorr 0.5 --vcorr 0.5 --seed 5 "$work/grey.y4m" "$work/grey-5.y4m"
ffmpeg -v error -i "$work/grey-0.y4m" -i "$work/grey-5.y4m" -filter_complex \
  "[0]scale=iw*4:ih*4:flags=neighbor,$(label "var=25")[a];
   [1]scale=iw*4:ih*4:flags=neighbor,$(label "var=225 hcorr=0.5 vcorr=0.5")[b];
   [a]pad=iw+4:ih:0:0:0x303030[c];[c][b]hstack,format=gray" -frames:v 1 -y docs/correlation.png
ls -l docs/*.png
