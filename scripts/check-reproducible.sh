#!/usr/bin/env bash
# Checks that the installer builds reproducibly: the same sources and settings built in another
# folder, at another time, give byte-identical installers (with and without the payload), demo
# payload and its signature, and demo shell.
#
#   scripts/check-reproducible.sh host|windows           two fresh builds, each from its own
#                                                        copy of the sources
#   scripts/check-reproducible.sh --against <build> host|windows
#                                                        one fresh build, compared with an
#                                                        existing build folder of this checkout
#                                                        (its build type, flavour and options)
#
# Only the installer target is built (with the payload tool and the shell it needs). Dates come
# from SOURCE_DATE_EPOCH, by default this checkout's commit time (as cmake/reproducible.cmake
# takes it), so a build made earlier from the same commit compares. JOBS sets the parallel jobs (default 6). Exit
# status 1 names the files that differ.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export LANG=C.UTF-8
unset LC_ALL
jobs=${JOBS:-6}
# The copies have no history of their own: the date comes from this checkout's commit.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH

against=""
if [ "${1:-}" = "--against" ]; then
  against=$(cd "$2" && pwd)
  shift 2
fi
flavour=${1:-}
case "$flavour" in
  host) suffix="" ;;
  windows) suffix=".exe" ;;
  *) sed -n '5,11p' "$0" | sed 's/^# //' >&2; exit 2 ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/zrk-reproducible.XXXXXX")
# The Windows build runs its payload tool under Wine: in a prefix of this check's own, whose
# server is ended and awaited before the folder goes (it writes the prefix as it exits).
export ZRK_WINEPREFIX="$work/wine"
cleanup() {
  if [ -d "$ZRK_WINEPREFIX" ]; then
    WINEPREFIX="$ZRK_WINEPREFIX" wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX="$ZRK_WINEPREFIX" wineserver -w >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# copy_sources <folder>: the checkout's files (tracked and new ones, no build output).
copy_sources() {
  mkdir -p "$1"
  (cd "$root" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -) | tar -xf - -C "$1"
}

# cache_value <build folder> <name>: a setting of an existing build.
cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

# configure_and_build <source folder> <build folder> <cmake options...>
configure_and_build() {
  local source=$1 build=$2
  shift 2
  cmake -S "$source" -B "$build" -G Ninja "$@" >"$build.configure.log" 2>&1 ||
    { tail -20 "$build.configure.log" >&2; exit 1; }
  cmake --build "$build" --target zrk-installer -j "$jobs" >"$build.build.log" 2>&1 ||
    { tail -40 "$build.build.log" >&2; exit 1; }
}

# The options of the flavour, for a build from <source folder>; with --against, those of the
# existing build.
options_for() {
  local source=$1
  local -a options=(-DZRK_BUILD_TESTS=OFF)
  if [ -n "$against" ]; then
    options+=("-DCMAKE_BUILD_TYPE=$(cache_value "$against" CMAKE_BUILD_TYPE)")
    local name value
    for name in ZRK_TEST_FLAVOUR ZRK_STRIP ZRK_DEMO_PAYLOAD_SIZE ZRK_DEMO_PAYLOAD_SEED; do
      value=$(cache_value "$against" "$name")
      [ -z "$value" ] || options+=("-D$name=$value")
    done
  else
    options+=(-DCMAKE_BUILD_TYPE=Release)
  fi
  if [ "$flavour" = windows ]; then
    # The cross-built libraries are the checkout's (they are built once, not by this check).
    options+=("-DCMAKE_TOOLCHAIN_FILE=$source/cmake/toolchain-mingw64.cmake"
              "-DZRK_WINDOWS_DEPS=$(readlink -f "$root/build-windows/deps")")
    [ -n "$against" ] || options+=(-DZRK_TEST_FLAVOUR=ON)
  fi
  printf '%s\n' "${options[@]}"
}

if [ -n "$against" ]; then
  first="$against"
  cmake --build "$first" --target zrk-installer -j "$jobs" >/dev/null
else
  copy_sources "$work/a/zrk"
  mapfile -t opts < <(options_for "$work/a/zrk")
  first="$work/a/build"
  configure_and_build "$work/a/zrk" "$first" "${opts[@]}"
fi
# The second copy sits deeper, so that no path of the first one can match by length.
copy_sources "$work/second/copy/zrk"
mapfile -t opts < <(options_for "$work/second/copy/zrk")
second="$work/second/copy/out"
configure_and_build "$work/second/copy/zrk" "$second" "${opts[@]}"

differ=0
for file in "src/main/zrk-installer$suffix" "src/main/zrk-installer-unembedded$suffix" \
            payload/demo/payload.tar.gz payload/demo/payload.tar.gz.minisig "tools/zrk-shell/zrk.exe"; do
  if [ ! -f "$first/$file" ] && [ ! -f "$second/$file" ]; then continue; fi
  if cmp -s "$first/$file" "$second/$file"; then
    echo "same: $file $(sha256sum <"$second/$file" | cut -d' ' -f1)"
  else
    echo "DIFFERENT: $file" >&2
    differ=1
  fi
done
[ "$differ" = 0 ] || { echo "check-reproducible: the $flavour build is not reproducible" >&2; exit 1; }
echo "check-reproducible: the $flavour build is reproducible"
