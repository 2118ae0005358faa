#!/usr/bin/env bash
# tools/chunked-encode against one whole run of the tool, on a small 240-frame clip: with 4 local
# jobs the joined frames must be byte-identical to the whole run's, for raw and y4m, for ranges
# of unequal length and through ffmpeg as the decoder; and an x264 encode in ranges, joined,
# must decode to the clip's frame count. A range that fails fails the whole run.
#
# Usage: tests/chunked/chunked_encode.sh path/to/mottle path/to/chunked-encode
# Exit 77 (skipped) when parallel, ffmpeg or x264 is missing.
set -euo pipefail

mottle=${1:?usage: $0 path/to/mottle path/to/chunked-encode}
chunked=${2:?usage: $0 path/to/mottle path/to/chunked-encode}
for tool in parallel ffmpeg ffprobe x264; do
  if ! command -v "$tool" >/dev/null; then
    echo "chunked_encode.sh: SKIPPED: $tool is not installed (apt-get install parallel ffmpeg x264)"
    exit 77
  fi
done
mottle=$(realpath "$mottle")
chunked=$(realpath "$chunked")
here=$(realpath "$(dirname "$0")")

work=$(mktemp -d "${TMPDIR:-/tmp}/mottle-chunked-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() {
  echo "chunked_encode.sh: FAILED: $*" >&2
  exit 1
}

# The clip: the tool's moving test pattern without grain, and the same frames raw.
"$mottle" --quiet --sample 96x64:240 --var 0 --seed 1 clip.y4m
ffmpeg -nostdin -v error -i clip.y4m -f rawvideo clip.yuv
grain=(--var 6 --uvar 2 --hcorr 0.3 --vcorr 0.2 --seed 7)
"$mottle" --quiet "${grain[@]}" clip.y4m whole.y4m
"$mottle" --quiet "${grain[@]}" --raw 96x64:yuv420p clip.yuv whole.yuv

ffmpeg_decoder='ffmpeg -nostdin -v error -i {input} -vf trim=start_frame={start}:end_frame={end}'
ffmpeg_decoder+=' -vsync passthrough -strict -1 -f yuv4mpegpipe -'
# name | input | whole run | chunked-encode's options
cases=(
  "raw, 4 ranges|clip.yuv|whole.yuv|--chunks 4 --raw 96x64:yuv420p"
  "raw, 7 unequal ranges|clip.yuv|whole.yuv|--chunks 7 --raw 96x64:yuv420p"
  "y4m, 16 ranges (the default for 4 jobs)|clip.y4m|whole.y4m|"
  "y4m through ffmpeg, 5 ranges|clip.y4m|whole.y4m|--chunks 5 --decoder|$ffmpeg_decoder"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name input whole options decoder <<<"$entry"
  extra=()
  read -r -a extra <<<"$options"
  [ -z "$decoder" ] || extra+=("$decoder")
  out="chunked.${whole##*.}"
  "$chunked" --mottle "$mottle" --jobs 4 "${extra[@]}" "$input" "$out" -- "${grain[@]}" 2>/dev/null ||
    fail "$name: chunked-encode failed"
  if [ -n "$decoder" ]; then
    # ffmpeg writes its own y4m header; the frames must still be the same bytes.
    cmp <(tail -n +2 "$out") <(tail -n +2 "$whole") || fail "$name: frames differ from one run"
  else
    cmp "$out" "$whole" || fail "$name: output differs from one run"
  fi
  echo "ok: $name"
done

# Two ranges of six on another "machine" (a mount namespace in which the work folder is another
# folder), with the input sent there and the pieces brought back; where namespaces or rsync are
# not to be had, this case is left out.
remote_view=$(mktemp -d "${TMPDIR:-/tmp}/mottle-chunked-remote-XXXXXX")
trap 'rm -rf "$work" "$remote_view"' EXIT
if command -v rsync >/dev/null && unshare -m true 2>/dev/null; then
  FAKE_SSH_VIEW=$remote_view FAKE_SSH_OVER=$work FAKE_SSH_LOG=$work/ssh.log "$chunked" --mottle "$mottle" --chunks 6 \
    --sshlogin 2/: --sshlogin "2/$here/fake_ssh far" --transfer clip.y4m far.y4m \
    -- "${grain[@]}" 2>/dev/null || fail "another machine: chunked-encode failed"
  cmp far.y4m whole.y4m || fail "another machine: output differs from one run"
  grep -q 'rsync --server --sender .*piece-' ssh.log || fail "another machine: no piece came back from it"
  [ -z "$(ls -A "$remote_view")" ] || fail "another machine: files were left there"
  echo "ok: 2 of 6 ranges on another machine, with --transfer"
else
  echo "left out: ranges on another machine (needs rsync and unshare -m)"
fi

# A range that fails fails the run and leaves no output.
if "$chunked" --mottle "$mottle" --jobs 4 --decoder false clip.y4m failed.y4m -- "${grain[@]}" \
     2>/dev/null; then
  fail "a failing decoder: chunked-encode succeeded"
fi
[ ! -e failed.y4m ] || fail "a failing decoder: chunked-encode left an output"
for left in failed.y4m.chunks.*; do
  [ ! -e "$left" ] || fail "a failing decoder: chunked-encode left its pieces"
done
echo "ok: a failing range fails the run"

x264='x264 --quiet --demuxer y4m --preset ultrafast --crf 30 -o {out} -'
"$chunked" --mottle "$mottle" --jobs 4 --chunks 4 --encoder "$x264" clip.y4m chunked.264 \
  -- "${grain[@]}" 2>/dev/null || fail "x264 in 4 ranges: chunked-encode failed"
decoded=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
            -of csv=p=0 chunked.264)
[ "$decoded" = 240 ] || fail "x264 in 4 ranges: the joined stream decodes to $decoded frames, not 240"
echo "ok: x264 in 4 ranges, joined, decodes to 240 frames"
