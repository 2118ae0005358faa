#!/usr/bin/env bash
# Peak memory of the plugin in an installed VapourSynth against the core's thread count. For each
# count, vspipe renders three graphs to /dev/null: BlankClip alone, BlankClip through the test
# plugin's Copy (a new frame per frame, as any filter makes), and BlankClip through Mottle. The
# peak resident sizes are medians of five runs; Mottle less the source is what the filter costs
# in all, Mottle less Copy what it holds beyond the frames the core keeps in flight for any filter.
#
# Usage: MOTTLE_VS_PREFIX=/path/to/vapoursynth bench/vs_memory.sh [build-dir] [frames]
# Without MOTTLE_VS_PREFIX, a vspipe on PATH is used; with neither it skips. Results never fail
# anything.
set -euo pipefail
build=${1:-build}
frames=${2:-120}
build=$(cd "$build" && pwd)
counts="1 2 4 8 16"

if [ -n "${MOTTLE_VS_PREFIX:-}" ]; then
  vspipe=$MOTTLE_VS_PREFIX/bin/vspipe
  site=$(ls -d "$MOTTLE_VS_PREFIX"/lib/python3*/site-packages 2>/dev/null | head -n 1 || true)
  export LD_LIBRARY_PATH="$MOTTLE_VS_PREFIX/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
  [ -n "$site" ] && export PYTHONPATH="$site${PYTHONPATH:+:$PYTHONPATH}"
else
  vspipe=$(command -v vspipe || true)
fi
if [ -z "$vspipe" ] || [ ! -x "$vspipe" ]; then
  echo "vs_memory.sh: no VapourSynth (set MOTTLE_VS_PREFIX to its prefix); skipped"
  exit 0
fi
for file in libmottle.so libtest_plugin_vs.so; do
  [ -f "$build/$file" ] || { echo "vs_memory.sh: $build/$file is not built" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "vs_memory.sh: /usr/bin/time is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/mottle-vsmem-XXXXXX")
trap 'rm -rf "$work"' EXIT
cat > "$work/graph.vpy" <<EOF
import vapoursynth as vs
core = vs.core
core.num_threads = int(threads)
core.std.LoadPlugin("$build/libmottle.so")
core.std.LoadPlugin("$build/libtest_plugin_vs.so")
clip = core.std.BlankClip(format=getattr(vs, fmt), width=int(width), height=int(height),
                          length=int(frames))
if graph == "copy":
    clip = core.mottletest.Copy(clip)
elif graph == "mottle":
    clip = core.mottle.Mottle(clip, var=4, uvar=2, hcorr=0.3, vcorr=0.3)
clip.set_output()
EOF

# Peak resident KiB of one render, the median of five.
peak() {
  local runs=()
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f %M -o "$work/peak" "$vspipe" -a "threads=$1" -a "fmt=$2" -a "width=$3" \
      -a "height=$4" -a "frames=$frames" -a "graph=$5" "$work/graph.vpy" /dev/null 2>/dev/null
    runs+=("$(tail -n 1 "$work/peak")")
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 3p
}

echo "VapourSynth: $vspipe; $frames frames per render; peak RSS in MiB, median of 5"
for shape in "YUV420P10 3840 2160" "YUV420P8 1920 1080"; do
  read -r fmt width height <<< "$shape"
  echo
  echo "== ${width}x${height} $fmt"
  printf '%8s %8s %8s %8s %16s %14s\n' threads source copy mottle "mottle-source" "mottle-copy"
  for n in $counts; do
    s=$(peak "$n" "$fmt" "$width" "$height" source)
    c=$(peak "$n" "$fmt" "$width" "$height" copy)
    m=$(peak "$n" "$fmt" "$width" "$height" mottle)
    printf '%8d %8d %8d %8d %16d %14d\n' "$n" $((s / 1024)) $((c / 1024)) $((m / 1024)) \
      $(((m - s) / 1024)) $(((m - c) / 1024))
  done
done
