#!/usr/bin/env bash
# Times the installer's extract mode against the same work done by the standard tools, on a
# 1.2 GB demo suite (and a 20 MB one for the memory comparison). See bench/README.md.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZRK_BENCH_BUILD:-$repo/build/archive-bench}"
data="$repo/bench/data"
work="${ZRK_BENCH_WORK:-$data/work}"
big_size="${ZRK_BENCH_SIZE:-1200000000}"
small_size=20000000
key="$repo/settings/dev-keys/minisign-dev-prod.key"
pub="$repo/settings/dev-keys/minisign-dev-prod.pub"

for tool in minisign tar gzip igzip /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 1; }
done

echo "== building the installer and the payload tool (Release) in $build"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZRK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target zrk-installer zrk-payload zrk-shell -- -j8 >/dev/null
payload_tool="$build/tools/payload/zrk-payload"
shell_exe="$(find "$build/tools/zrk-shell" -maxdepth 1 -type f -name 'zrk*' -perm -u+x | head -n1)"

# A demo suite of $1 bytes, its signed payload and an installer carrying it, made once.
prepare() {
  local size=$1 dir="$data/suite-$1"
  if [ ! -f "$dir/done" ]; then
    echo "== generating a demo suite of $size bytes (once; cached in $dir)"
    rm -rf "$dir"
    mkdir -p "$dir"
    "$payload_tool" demo --size "$size" --out "$dir/suite" ${shell_exe:+--shell "$shell_exe"} >/dev/null
    "$payload_tool" build --key "$key" --out "$dir/payload.tar.gz" "$dir/suite" >/dev/null
    rm -rf "$dir/suite"
    touch "$dir/done"
  fi
  cp "$build/src/main/zrk-installer" "$dir/zrk-installer"
  "$payload_tool" embed "$dir/zrk-installer" "$dir/payload.tar.gz" "$dir/payload.tar.gz.minisig" >/dev/null
}

# The standard tools doing what extract mode does; $1 is tar's decompressor option.
tools_pipeline() {
  local decompress=$1 payload=$2 out=$3
  minisign -q -V -p "$pub" -m "$payload" -x "$payload.minisig"
  mkdir -p "$out"
  tar $decompress -xf "$payload" -C "$out"
  mkdir -p "$out/Update"
  tar $decompress -xf "$payload" -C "$out/Update"
  minisign -q -V -p "$pub" -m "$out/index.json" -x "$out/index.json.minisig"
  for archive in "$out"/*.tar; do
    minisign -q -V -p "$pub" -m "$archive" -x "$archive.minisig"
    tar -xf "$archive" -C "$out"
    rm -f "$archive" "$archive.minisig"
  done
}
export -f tools_pipeline
export pub

# Runs "$@" under /usr/bin/time; prints "<seconds> <peak KiB>".
measure() {
  local log
  log="$(mktemp)"
  /usr/bin/time -v -o "$log" "$@" >/dev/null
  local wall rss
  wall="$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log" | awk -F: '{ if (NF==3) print $1*3600+$2*60+$3; else print $1*60+$2 }')"
  rss="$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")"
  rm -f "$log"
  echo "$wall $rss"
}

# Times the three ways on one suite; prints a table row per way.
run_suite() {
  local size=$1 dir="$data/suite-$1"
  local payload="$dir/payload.tar.gz"
  rm -rf "$work"
  mkdir -p "$work"
  cat "$payload" "$dir/zrk-installer" >/dev/null  # the same warm page cache for every run

  read -r t_inst m_inst < <(measure "$dir/zrk-installer" -silent -test "-extract=$work/installer")
  [ -f "$work/installer/zrk_config.json" ] || { echo "the installer's extraction failed" >&2; exit 1; }
  rm -rf "$work/installer"
  read -r t_std m_std < <(measure bash -c 'tools_pipeline -z "$0" "$1"' "$payload" "$work/standard")
  rm -rf "$work/standard"
  read -r t_igz m_igz < <(measure bash -c 'tools_pipeline "-I igzip" "$0" "$1"' "$payload" "$work/igzip")
  rm -rf "$work/igzip"

  printf '\n%s bytes unpacked, payload %s bytes\n' "$size" "$(stat -c %s "$payload")"
  printf '%-34s %9s %9s %12s\n' "pipeline" "seconds" "ratio" "peak RSS KiB"
  printf '%-34s %9.2f %9s %12s\n' "installer -test -extract" "$t_inst" "1.00" "$m_inst"
  printf '%-34s %9.2f %9.2f %12s\n' "minisign + tar -xzf (gzip)" "$t_std" "$(awk -v a="$t_inst" -v b="$t_std" 'BEGIN{print a/b}')" "$m_std"
  printf '%-34s %9.2f %9.2f %12s\n' "minisign + tar -I igzip" "$t_igz" "$(awk -v a="$t_inst" -v b="$t_igz" 'BEGIN{print a/b}')" "$m_igz"
  echo "(ratio: installer time / pipeline time; goal <= 0.50 against gzip, <= 0.80 against igzip)"
  eval "rss_$2=$m_inst"
}

prepare "$big_size"
prepare "$small_size"
run_suite "$big_size" big
run_suite "$small_size" small
printf '\ninstaller peak RSS: %s KiB (big) vs %s KiB (small), difference %s KiB (goal <= 16384)\n' \
  "$rss_big" "$rss_small" "$((rss_big - rss_small))"
rm -rf "$work"
