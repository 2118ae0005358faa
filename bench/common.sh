# shellcheck shell=bash disable=SC2034  # work is the script's
# What the bench scripts share; sourced by them, never run. Messages carry the script's name.

# bench_needs TOOL...: exits 1, naming the first TOOL that is not on PATH.
bench_needs() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "${0##*/}: $tool is not installed" >&2; exit 1; }
  done
}

# bench_work NAME: makes the work folder, work, held in memory (/dev/shm, or TMPDIR where that is
# missing or read-only) so that timings leave the disk out; named after NAME, removed at exit.
bench_work() {
  local shm=/dev/shm
  [ -d "$shm" ] && [ -w "$shm" ] || shm=${TMPDIR:-/tmp}
  work=$(mktemp -d "$shm/mottle-$1-XXXXXX")
  trap 'rm -rf "$work"' EXIT
}

# bench_absolute FILE: FILE's path from the root, which still holds after a cd into the work folder.
bench_absolute() {
  echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
}
