#!/usr/bin/env bash
# The release archives, built as a user builds them (`--target package`) from fresh build
# directories: their names carry the CMake version, they hold exactly the files they should (the
# plugin where either frame server looks), the README's links lead to files in the archive, the
# libraries export only their entry points, the unpacked Linux tool runs with its own plugin, and
# the Windows DLL's version resource is the CMake version. Needs the MinGW tool chain for the zip.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
linux=build-package
mingw=build-package-mingw
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "package.sh: $*" >&2
  exit 1
}
# The file list of an archive, sorted, without folders.
same_list() { # name expected actual
  if [ "$2" != "$3" ]; then
    printf 'package.sh: %s holds\n%s\nbut should hold\n%s\n' "$1" "$3" "$2" >&2
    exit 1
  fi
  printf '%s:\n%s\n' "$1" "$3"
}

# The README's pictures, which every archive carries beside it in docs/.
pictures=(docs/*.png)

# Every relative link in an unpacked README must lead to a file beside it.
links_resolve() { # what folder
  local target count=0
  while IFS= read -r target; do
    [ -f "$2/$target" ] || fail "$1: the README links to $target, which is not there"
    count=$((count + 1))
  done < <(grep -o '](\([^)]*\))' "$2/README.md" | sed 's/^](\(.*\))$/\1/' | grep -v -e '://' -e '^#')
  echo "$1: the README's $count links resolve"
}

# An unpacked tool must load the plugin that came with it, not one installed elsewhere.
runs_with_own_plugin() { # what tool plugin
  local loaded
  rm -f "$work/out.y4m"
  loaded=$(cd "$work" && env -u MOTTLE_PLUGIN LD_DEBUG=files "$2" --quiet --sample 64x48:2 \
             --seed 1 "$work/out.y4m" 2>&1 |
           sed -n 's/.*file=\(.*libmottle\.so\) .*dynamically loaded.*/\1/p')
  [ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$(realpath "$3")" ] ||
    fail "$1: the tool loaded '$loaded', not its own plugin"
  [ -s "$work/out.y4m" ] || fail "$1: the tool wrote nothing"
  echo "$1: the tool runs with its own plugin"
}

echo "--- Linux archives"
rm -rf "$linux"
cmake -S . -B "$linux" -G Ninja -DMOTTLE_TESTS=OFF -DMOTTLE_BENCH=OFF >/dev/null
cmake --build "$linux" -j "$jobs" --target package >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$linux/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $linux/CMakeCache.txt"
echo "version: $version"

base="mottle-$version-linux-$(uname -m)"
tarball="$linux/$base.tar.gz"
[ -f "$tarball" ] || fail "$tarball was not made"
same_list "$tarball" "$(printf '%s\n' "$base/"{CHANGELOG.md,LICENSE,README.md,bin/mottle,lib/avisynth/libmottle.so,lib/vapoursynth/libmottle.so} "${pictures[@]/#/$base/}" | sort)" \
  "$(tar tzf "$tarball" | grep -v '/$' | sort)"
tar xzf "$tarball" -C "$work"
unpacked="$work/$base"
links_resolve "$tarball" "$unpacked"
exports=$(nm -D --defined-only "$unpacked/lib/avisynth/libmottle.so" | awk '{print $3}' | LC_ALL=C sort | tr '\n' ' ')
[ "$exports" = "AvisynthPluginInit3 VapourSynthPluginInit2 " ] || fail "libmottle.so exports: $exports"
# VapourSynth's folder holds the same file, by a link that survives unpacking anywhere.
same_file() { # what link target
  [ -L "$2" ] && [ "$(realpath "$2")" = "$(realpath "$3")" ] || fail "$1 is not a link to $3"
  echo "$1 links to the plugin"
}
same_file "the archive's lib/vapoursynth/libmottle.so" "$unpacked/lib/vapoursynth/libmottle.so" \
  "$unpacked/lib/avisynth/libmottle.so"
[ "$("$unpacked/bin/mottle" --version)" = "mottle $version" ] || fail "the tool's version is not $version"
runs_with_own_plugin "unpacked archive" "$unpacked/bin/mottle" "$unpacked/lib/avisynth/libmottle.so"

if command -v dpkg >/dev/null; then
  deb="$linux/mottle_${version}_$(dpkg --print-architecture).deb"
  [ -f "$deb" ] || fail "$deb was not made"
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
  same_list "$deb" "$(printf '%s\n' ./usr/bin/mottle "./usr/lib/$multiarch/avisynth/libmottle.so" \
                       "./usr/lib/$multiarch/vapoursynth/libmottle.so" \
                       ./usr/share/doc/mottle/{CHANGELOG.md,README.md,copyright} \
                       "${pictures[@]/#/./usr/share/doc/mottle/}" | sort)" \
    "$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sort)"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb is not version $version"
  dpkg-deb -x "$deb" "$work/deb"
  links_resolve "$deb" "$work/deb/usr/share/doc/mottle"
  runs_with_own_plugin "unpacked .deb" "$work/deb/usr/bin/mottle" \
    "$work/deb/usr/lib/$multiarch/avisynth/libmottle.so"
  same_file "the .deb's vapoursynth/libmottle.so" "$work/deb/usr/lib/$multiarch/vapoursynth/libmottle.so" \
    "$work/deb/usr/lib/$multiarch/avisynth/libmottle.so"
fi

echo "--- Windows zip"
command -v x86_64-w64-mingw32-objdump >/dev/null ||
  fail "x86_64-w64-mingw32-objdump is missing (package g++-mingw-w64-x86-64)"
rm -rf "$mingw"
cmake -S . -B "$mingw" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
      -DMOTTLE_TESTS=OFF -DMOTTLE_BENCH=OFF >/dev/null
cmake --build "$mingw" -j "$jobs" --target package >/dev/null
zip="$mingw/mottle-$version-windows-x64.zip"
[ -f "$zip" ] || fail "$zip was not made"
expected=(CHANGELOG.md LICENSE README.md mottle.dll "${pictures[@]}")
[ -f "$mingw/mottle.exe" ] && expected+=(mottle.exe)
same_list "$zip" "$(printf '%s\n' "${expected[@]}" | sort)" \
  "$(unzip -Z1 "$zip" | grep -v '/$' | sort)"
mkdir "$work/zip"
unzip -q "$zip" -d "$work/zip"
links_resolve "$zip" "$work/zip"
dll="$work/zip/mottle.dll"
table=$(x86_64-w64-mingw32-objdump -p "$dll")
exports=$(printf '%s\n' "$table" |
          sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' |
          LC_ALL=C sort | tr '\n' ' ')
echo "mottle.dll exports: $exports"
[ "$exports" = "VapourSynthPluginInit2 avisynth_c_plugin_init avisynth_c_plugin_init2 " ] ||
  fail "the zip's mottle.dll must export avisynth_c_plugin_init, avisynth_c_plugin_init2 and VapourSynthPluginInit2 alone"

# The version resource: the fixed file info (after its signature 0xFEEF04BD and the structure's
# version come the file version's high and low words) and the FileVersion text.
offset=$(LC_ALL=C grep -obUaP '\xbd\x04\xef\xfe' "$dll" | head -n 1 | cut -d: -f1)
[ -n "$offset" ] || fail "the zip's mottle.dll has no version resource"
read -r high low < <(od -An -tu4 -j $((offset + 8)) -N 8 "$dll")
numeric="$((high >> 16)).$((high & 0xffff)).$((low >> 16)).$((low & 0xffff))"
[ "$numeric" = "$version.0" ] || fail "the DLL's numeric file version is $numeric, not $version.0"
text=$(strings -el "$dll" | grep -A1 -x FileVersion | tail -n 1)
[ "$text" = "$version" ] || fail "the DLL's FileVersion text is '$text', not $version"
echo "mottle.dll version resource: $numeric, \"$text\""

echo "--- archives passed"
