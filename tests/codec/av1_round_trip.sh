# shellcheck shell=bash disable=SC2034,SC2154  # the variables are shared with the check
# What the codec checks share: the work folder, the clip's settings, the filter's runs and the
# aomenc and dav1d round trip; sourced by them, never run. A check defines run_case, which gets
# the case number as its last argument and prints "ok: " or "FAIL: " first.

# codec_begin SCRIPT_NAME TEMP_PREFIX "$@": takes the check's arguments into mottle and stats,
# exits 77 (skipped) when aomenc or dav1d is missing, and makes the work folder, removed at exit.
codec_begin() {
  script_name=$1
  local prefix=$2
  shift 2
  mottle=${1:?usage: $0 path/to/mottle path/to/grain_stats}
  stats=${2:?usage: $0 path/to/mottle path/to/grain_stats}
  local tool
  for tool in aomenc dav1d; do
    if ! command -v "$tool" >/dev/null; then
      echo "$script_name: SKIPPED: $tool is not installed (apt-get install aom-tools dav1d)"
      exit 77
    fi
  done
  work=$(mktemp -d "${TMPDIR:-/tmp}/$prefix-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  cases=0
}

# codec_clip NAME WIDTH HEIGHT FRAMES: sets width, height and frames, the number of seeds the
# filter's runs pool (filter_seeds, 8) and of cases run at once (parallel, 4), each of which the
# environment's NAME_WIDTH, NAME_HEIGHT, NAME_FRAMES, NAME_FILTER_SEEDS and NAME_JOBS override.
codec_clip() {
  local v
  v=$1_WIDTH && width=${!v:-$2}
  v=$1_HEIGHT && height=${!v:-$3}
  v=$1_FRAMES && frames=${!v:-$4}
  v=$1_FILTER_SEEDS && filter_seeds=${!v:-8}
  v=$1_JOBS && parallel=${!v:-4}
}

# pooled_filter SOURCE OUT OPTION...: the filter with the options run on SOURCE once a seed, 1 to
# filter_seeds, the runs end to end in OUT under one stream header.
pooled_filter() {
  local source=$1 out=$2 seed
  local run="${out%/*}/run.y4m"
  shift 2
  for seed in $(seq 1 "$filter_seeds"); do
    "$mottle" "$@" --seed "$seed" "$source" "$run"
    if [ "$seed" = 1 ]; then cat "$run"; else tail -n +2 "$run"; fi
  done >"$out"
}

# av1_round_trip BITS TABLE SOURCE DIR: encodes SOURCE with the grain TABLE into DIR/av1.ivf and
# decodes it with its grain into DIR/grain.y4m and without into DIR/plain.y4m. What aomenc says
# is left in DIR/aomenc.txt, and printed if it fails.
av1_round_trip() {
  local bits=$1 table=$2 source=$3 dir=$4
  aomenc --film-grain-table="$table" --end-usage=q --cq-level=1 --cpu-used=6 \
         --bit-depth="$bits" --input-bit-depth="$bits" -o "$dir/av1.ivf" "$source" \
         >/dev/null 2>"$dir/aomenc.txt" || { cat "$dir/aomenc.txt" >&2; return 1; }
  dav1d -q -i "$dir/av1.ivf" -o "$dir/grain.y4m" || return 1
  dav1d -q --filmgrain 0 -i "$dir/av1.ivf" -o "$dir/plain.y4m" || return 1
}

# start_case ARGS...: runs a case in the background, its report in its own file.
start_case() {
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  cases=$((cases + 1))
  run_case "$@" "$cases" >"$work/report-$cases.txt" 2>&1 &
}

# codec_end: once the cases have ended, prints their reports and fails unless every one passed.
codec_end() {
  local failures=0 i
  for i in $(seq 1 "$cases"); do
    cat "$work/report-$i.txt"
    grep -q '^ok: ' "$work/report-$i.txt" || failures=$((failures + 1))
  done
  echo "$script_name: $((cases - failures)) of $cases cases passed"
  [ "$failures" -eq 0 ]
}
