#!/usr/bin/env bash
# Times extract mode of the Windows installer under Wine against the host installer on the
# same payload, in one run, and prints the ratio. See bench/README.md.
set -euo pipefail
export LANG=C.UTF-8
unset LC_ALL

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZRK_BENCH_BUILD:-$repo/build/archive-bench}"
windows_build="${ZRK_BENCH_WINDOWS_BUILD:-$repo/build-windows/release}"
data="$repo/bench/data"
work="${ZRK_BENCH_WORK:-$data/work-windows}"
size="${ZRK_BENCH_SIZE:-100000000}"
runs="${ZRK_BENCH_RUNS:-3}"
wine="$repo/scripts/windows-wine.sh"

# shellcheck source=bench/demo_suite.sh
source "$repo/bench/demo_suite.sh"
build_host_tools
echo "== building the Windows installer (windows preset) in $windows_build"
# The cross-built libraries are made once; a build folder that holds them (or links to them)
# is used as it is.
if [ ! -f "$repo/build-windows/deps/prefix/lib/libisal.a" ]; then (cd "$repo" && scripts/windows-deps.sh >/dev/null); fi
(cd "$repo" && cmake --preset windows >/dev/null && cmake --build --preset windows --target zrk-installer -- -j"${ZRK_BENCH_JOBS:-6}" >/dev/null)

dir="$data/suite-windows-$size"
make_demo_payload "$size" "$dir"
embed_payload "$build/src/main/zrk-installer-unembedded" "$dir/zrk-installer" "$dir"
# ZRK_BENCH_WINDOWS_INSTALLER: another Windows installer without payload (an older build).
embed_payload "${ZRK_BENCH_WINDOWS_INSTALLER:-$windows_build/src/main/zrk-installer-unembedded.exe}" \
  "$dir/zrk-installer.exe" "$dir"
# ZRK_BENCH_WINDOWS_BASELINE: a second Windows installer without payload, timed in the same
# round as the first, so that before and after come from one run on one machine.
baseline="${ZRK_BENCH_WINDOWS_BASELINE:-}"
[ -z "$baseline" ] || embed_payload "$baseline" "$dir/zrk-installer-baseline.exe" "$dir"

# Each run gets folders of its own for the installer's machine-wide files.
rm -rf "$work"
mkdir -p "$work/ProgramData" "$work/ProgramFiles" "$work/host-root"
winpath() { local p="$1"; echo "Z:${p//\//\\}"; }
run_host() {
  ProgramData="$work/ProgramData" ProgramFiles="$work/ProgramFiles" ZRK_HOST_ROOT="$work/host-root" \
    "$dir/zrk-installer" -silent -test "-extract=$work/out"
}
# Wine sets ProgramData and ProgramFiles from its registry; cmd sets ours inside the process.
run_windows() { run_windows_exe "$dir/zrk-installer.exe"; }
run_baseline() { run_windows_exe "$dir/zrk-installer-baseline.exe"; }
run_windows_exe() {
  "$wine" cmd /c set "ProgramData=$(winpath "$work/ProgramData")&&" \
    set "ProgramFiles=$(winpath "$work/ProgramFiles")&&" \
    set "ZRK_HOST_ROOT=$(winpath "$work/host-root")&&" \
    "$(winpath "$1")" -silent -test "-extract=$(winpath "$work/out")"
}
"$wine" cmd /c exit 0 >/dev/null  # the Wine prefix and server are up before the first timing

# Only starting the Windows installer under Wine (-v): Wine's own start-up, paid by every run.
run_windows_start() { "$wine" cmd /c "$(winpath "$dir/zrk-installer.exe")" -v; }

# Seconds of one run after the earlier writes reached the disk.
measure() {
  rm -rf "$work/out"
  sync
  sleep 2
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  [ "$1" = run_windows_start ] || [ -f "$work/out/zrk_config.json" ] ||
    { echo "the extraction with $1 failed" >&2; exit 1; }
  awk -v a="$start" -v b="$end" 'BEGIN{printf "%.2f", b-a}'
}

cat "$dir/payload.tar.gz" "$dir/zrk-installer" "$dir/zrk-installer.exe" >/dev/null
best_host="" best_windows="" best_start="" best_baseline=""
# keep_best NAME SECONDS: NAME becomes the smaller of its value and SECONDS; every time is shown.
keep_best() {
  local -n best=$1
  printf '%s %s\n' "${1#best_}" "$2" >&2
  if [ -z "$best" ] || awk -v a="$2" -v b="$best" 'BEGIN{exit !(a<b)}'; then best=$2; fi
}
for _ in $(seq "$runs"); do
  t=$(measure run_windows_start); keep_best best_start "$t"
  t=$(measure run_host); keep_best best_host "$t"
  t=$(measure run_windows); keep_best best_windows "$t"
  if [ -n "$baseline" ]; then t=$(measure run_baseline); keep_best best_baseline "$t"; fi
done
rm -rf "$work"
wineserver_bin=$(command -v wineserver || true)
[ -n "$wineserver_bin" ] && WINEPREFIX="${ZRK_WINEPREFIX:-$repo/build-windows/wine}" "$wineserver_bin" -k 2>/dev/null || true

inflater=zlib
grep -q '^ISAL_FOUND:INTERNAL=1' "$windows_build/CMakeCache.txt" 2>/dev/null && inflater="ISA-L"
[ -n "${ZRK_BENCH_WINDOWS_INSTALLER:-}" ] && inflater=$(basename "$ZRK_BENCH_WINDOWS_INSTALLER")
printf '\n%s bytes unpacked, payload %s bytes, best of %s runs\n' "$size" "$(stat -c %s "$dir/payload.tar.gz")" "$runs"
printf '%-40s %9s\n' "installer -test -extract" "seconds"
printf '%-40s %9.2f\n' "host build" "$best_host"
printf '%-40s %9.2f\n' "Windows build under Wine ($inflater)" "$best_windows"
printf '%-40s %9.2f\n' "Windows build under Wine, start-up (-v)" "$best_start"
[ -z "$baseline" ] || printf '%-40s %9.2f\n' "baseline $(basename "$baseline") under Wine" "$best_baseline"
# ratio NAME SECONDS: SECONDS against the host's, with and without the start-up under Wine.
ratio() {
  printf 'ratio %s / host: %s; without the start-up under Wine: %s\n' "$1" \
    "$(awk -v a="$2" -v b="$best_host" 'BEGIN{printf "%.2f", a/b}')" \
    "$(awk -v a="$2" -v s="$best_start" -v b="$best_host" 'BEGIN{printf "%.2f", (a-s)/b}')"
}
ratio Windows "$best_windows"
[ -z "$baseline" ] || ratio baseline "$best_baseline"
