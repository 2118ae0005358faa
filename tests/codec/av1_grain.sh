#!/usr/bin/env bash
# The grain table against a real AV1 encoder and decoder: flat grey clips are grained by the
# filter, and separately encoded by aomenc with the table mottle writes for the same options and
# decoded by dav1d with and without its grain. Per plane, the variance and the lag-1 horizontal
# and vertical correlations of the grain (the difference from the grey, or from the decode
# without grain) must agree: variance within 5%, correlations within 0.03. Any warning aomenc
# prints fails the case too.
#
# Usage: tests/codec/av1_grain.sh path/to/mottle path/to/grain_stats
# Exit 77 (skipped) when aomenc or dav1d is missing.
set -euo pipefail

# shellcheck source=SCRIPTDIR/av1_round_trip.sh
. "$(dirname "$0")/av1_round_trip.sh"
codec_begin av1_grain.sh mottle-av1 "$@"

# AV1 grain comes from one small template per frame, so its statistics settle over many frames
# rather than over large ones. The filter's come from its noise planes, which grow with the frame
# but not with the frame count, so its runs with several seeds are pooled instead.
# The filter's planes start each row and the plane itself from white deviates, whose excess
# variance fades over a few samples (about 4.5 at a correlation of 0.7); the clip is large enough
# in both directions that it stays within 2% of the field's.
codec_clip AV1_GRAIN 512 256 160

for bits in 8 10; do
  "$stats" flat "$width" "$height" 420 "$bits" "$frames" "$work/grey$bits.y4m"
done

# run_case BITS YVAR CVAR HCORR VCORR: YVAR and CVAR are the variances of the filter's luma and
# chroma grain, from which var and uvar follow. At 8 bits a grain much weaker than one step would
# compare mostly the rounding to whole steps.
run_case() {
  local bits=$1 hcorr=$4 vcorr=$5 var uvar
  var=$(awk -v v="$2" -v a="$4" -v b="$5" 'BEGIN { printf "%.4g", v * (1+a)/(1-a) * (1+b)/(1-b) }')
  uvar=$(awk -v v="$3" -v a="$4" -v b="$5" 'BEGIN { printf "%.4g", v * (1+a)/(1-a) * (1+b)/(1-b) }')
  local name="${bits}-bit var $var uvar $uvar hcorr $hcorr vcorr $vcorr"
  local grey="$work/grey$bits.y4m" opts=(--var "$var" --uvar "$uvar" --hcorr "$hcorr"
                                          --vcorr "$vcorr" -q)
  local work="$work/$6"
  mkdir "$work"
  pooled_filter "$grey" "$work/filter.y4m" "${opts[@]}"
  opts+=(--seed 11)
  "$mottle" "${opts[@]}" --av1-grain-table "$work/grain.tbl" "$grey"
  av1_round_trip "$bits" "$work/grain.tbl" "$grey" "$work" || return 1
  # aomenc's progress lines end in carriage returns; anything else it says is a complaint.
  local complaint
  complaint=$(tr '\r' '\n' <"$work/aomenc.txt" | grep -v -e '^Pass [0-9]' -e '^ *[0-9]*F' \
              -e '^$' || true)
  "$stats" diff "$grey" "$work/filter.y4m" >"$work/want.txt"
  "$stats" diff "$work/plain.y4m" "$work/grain.y4m" >"$work/got.txt"
  local report
  if report=$(paste "$work/want.txt" "$work/got.txt" | awk -v var="$var" -v uvar="$uvar" '
      { plane = $1; wv = $2; wh = $3; wc = $4; gv = $6; gh = $7; gc = $8
        if ((plane == "Y" && var == 0) || (plane != "Y" && uvar == 0)) {
          ok = gv == 0
          printf "  %-2s no grain: var %.4f %s\n", plane, gv, ok ? "ok" : "FAIL"
        } else {
          dv = gv / wv - 1; dh = gh - wh; dc = gc - wc
          ok = (dv < 0.05 && dv > -0.05 && dh < 0.03 && dh > -0.03 && dc < 0.03 && dc > -0.03)
          printf "  %-2s var %8.4f vs %8.4f (%+5.1f%%)  hcorr %.3f vs %.3f (%+.3f)  vcorr %.3f vs %.3f (%+.3f)  %s\n",
                 plane, gv, wv, 100 * dv, gh, wh, dh, gc, wc, dc, ok ? "ok" : "FAIL"
        }
        bad += !ok }
      END { exit bad > 0 }'); then
    if [ -n "$complaint" ]; then
      echo "FAIL: $name: aomenc says: $complaint"
    else
      echo "ok: $name (AV1 vs filter)"
    fi
  else
    echo "FAIL: $name (AV1 vs filter)"
  fi
  echo "$report"
  rm -f "$work"/*.y4m "$work"/*.ivf
}

for bits in 8 10; do
  for hcorr in 0 0.3 0.5 0.7; do
    for vcorr in 0 0.3 0.5 0.7; do
      start_case "$bits" 4 2 "$hcorr" "$vcorr"
    done
  done
  start_case "$bits" 16 0 0.3 0.5
  start_case "$bits" 1 6 0.5 0
done
# Chroma grain alone, which 4:2:0 carries only beside luma points (of zero scaling here).
start_case 8 0 4 0.3 0
wait

codec_end
