#!/usr/bin/env bash
# Cross builds: the Windows x64 DLL with its tests under wine, then aarch64 Linux with every test
# under qemu-user. Each build directory is configured afresh. A failing test suite does not stop
# the other target's, so one run shows both; any failure fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
start=$SECONDS

stage() { printf '\n--- %s (at %ds)\n' "$*" $((SECONDS - start)); }
fail() {
  echo "cross.sh: $*" >&2
  exit 1
}
failed=()
for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump wine wineserver wineboot \
            aarch64-linux-gnu-g++ qemu-aarch64; do
  command -v "$tool" >/dev/null ||
    fail "$tool is missing (packages g++-mingw-w64-x86-64 wine64 wine qemu-user g++-aarch64-linux-gnu)"
done

# ---------------------------------------------------------------------------------------------
stage "Windows x64: configure and build (the tool is POSIX-only and left out)"
mingw=build-mingw
rm -rf "$mingw"
cmake -S . -B "$mingw" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
      -DMOTTLE_TOOLS=OFF -DMOTTLE_BENCH=OFF -DMOTTLE_WERROR=ON >/dev/null

# Test discovery runs the test programs under wine while they are built, so wine is set up first,
# in a prefix of its own that no user setting can disturb. One persistent server serves every wine
# process of this stage (starting one per process costs seconds); it exits by itself a minute
# after the last of them.
# The server is keyed to the prefix folder, so that must exist before the server starts.
export WINEPREFIX="$PWD/$mingw/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -p60 || fail "wine's server does not start"
wineboot -i >/dev/null 2>&1 || fail "wine could not set up its prefix"

cmake --build "$mingw" -j "$jobs"

stage "Windows x64: the DLL's export and import tables"
# The released DLL speaks the C interface only: an MSVC-built host must never find the C++ entry.
# VapourSynth's entry sits beside it, so the one DLL serves either host. It imports system DLLs alone: no MinGW runtime, and no link to AviSynth.dll, whose functions it
# looks up at load time.
dll="$mingw/mottle.dll"
[ -f "$dll" ] || fail "$dll was not built"
table=$(x86_64-w64-mingw32-objdump -p "$dll")
exports=$(printf '%s\n' "$table" |
          sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' |
          LC_ALL=C sort | tr '\n' ' ')
printf 'exports: %s\n' "$exports"
[ "$exports" = "VapourSynthPluginInit2 avisynth_c_plugin_init avisynth_c_plugin_init2 " ] ||
  fail "mottle.dll must export avisynth_c_plugin_init, avisynth_c_plugin_init2 and VapourSynthPluginInit2 alone"
imports=$(printf '%s\n' "$table" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | tr '\n' ' ')
printf 'imports: %s\n' "$imports"
for lib in $imports; do
  case "$lib" in
    kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-*) ;;
    *) fail "mottle.dll imports $lib, which is no system DLL" ;;
  esac
done

stage "Windows x64: tests under wine"
# Now and then wine fails to start a program at all (no output, a hundredth of a second), so a
# failed test runs once more here; the same tests run natively, without a second chance, above.
ctest --test-dir "$mingw" --output-on-failure -j "$jobs" --repeat until-pass:2 ||
  failed+=("Windows x64 tests under wine")

# ---------------------------------------------------------------------------------------------
stage "aarch64 Linux: configure and build"
arm64=build-arm64
rm -rf "$arm64"
cmake -S . -B "$arm64" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake \
      -DMOTTLE_BENCH=OFF -DMOTTLE_WERROR=ON >/dev/null
cmake --build "$arm64" -j "$jobs"
file -L "$arm64/libmottle.so" | grep -q 'ARM aarch64' || fail "libmottle.so is not an aarch64 library"

stage "aarch64 Linux: tests under qemu-user"
ctest --test-dir "$arm64" --output-on-failure -j "$jobs" || failed+=("aarch64 tests under qemu")

if [ ${#failed[@]} -gt 0 ]; then
  printf 'cross.sh: failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
stage "cross builds passed"
