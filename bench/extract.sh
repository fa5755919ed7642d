#!/usr/bin/env bash
# Times the installer's extract mode against the same work done by the standard tools, on a
# 1.2 GB demo suite (and a 20 MB one for the memory comparison). See bench/README.md.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZRK_BENCH_BUILD:-$repo/build/archive-bench}"
data="$repo/bench/data"
work="${ZRK_BENCH_WORK:-$data/work}"
big_size="${ZRK_BENCH_SIZE:-1200000000}"
runs="${ZRK_BENCH_RUNS:-3}"
small_size=20000000
pub="$repo/settings/dev-keys/minisign-dev-prod.pub"

for tool in minisign tar gzip igzip /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh --tests" >&2; exit 1; }
done

# shellcheck source=bench/demo_suite.sh
source "$repo/bench/demo_suite.sh"
build_host_tools

# A demo suite of $1 bytes, its signed payload and an installer carrying it.
prepare() {
  local dir="$data/suite-$1"
  make_demo_payload "$1" "$dir"
  local installer="$build/src/main/zrk-installer-unembedded"
  [ -f "$installer" ] || installer="$build/src/main/zrk-installer"
  embed_payload "$installer" "$dir/zrk-installer" "$dir"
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

# Prefixes each line read with the seconds since $1 (an $EPOCHREALTIME value).
stamp_lines() {
  local start=$1 line
  while IFS= read -r line; do
    awk -v now="$EPOCHREALTIME" -v start="$start" -v line="$line" 'BEGIN{printf "%.3f %s\n", now - start, line}'
  done
}

# Runs "$@" once under /usr/bin/time after the earlier writes have reached the disk; prints
# "<seconds> <peak KiB>". $1 is the output folder, removed before the run; $2 a file that
# receives what the command prints, each line stamped with the seconds since its start.
measure_once() {
  local out=$1 lines=$2 log start
  shift 2
  log="$(mktemp)"
  rm -rf "$out"
  sync
  sleep 3
  start=$EPOCHREALTIME
  /usr/bin/time -f '%e %M' -o "$log" "$@" | stamp_lines "$start" >"$lines"
  cat "$log"
  rm -f "$log"
}

# The installer's steps and their seconds, from the stamped lines "Schritt N: <name> war ...":
# each step lasts from the line before it to its own.
step_times() {
  awk '{ t = $1; $1 = ""; sub(/^ /, "") }
       /^Schritt [0-9]+: / { name = $0; sub(/^Schritt [0-9]+: /, "", name); sub(/ war .*/, "", name)
                             printf "  %-40s %6.2f\n", name, t - last }
       { last = t }' "$1"
}

# Times the three ways on one suite, round-robin $runs times so that a busy machine slows
# them alike; keeps each way's best time and highest peak memory; prints a table.
run_suite() {
  local size=$1 dir="$data/suite-$1"
  local payload="$dir/payload.tar.gz"
  rm -rf "$work"
  mkdir -p "$work"
  cat "$payload" "$dir/zrk-installer" >/dev/null  # the same warm page cache for every run

  local -A best=() peak=()
  local way wall rss lines="$work/lines" best_steps="$work/best-steps"
  for _ in $(seq "$runs"); do
    for way in installer standard igzip; do
      case $way in
        installer) read -r wall rss < <(measure_once "$work/$way" "$lines" "$dir/zrk-installer" -silent -test "-extract=$work/$way")
                   [ -f "$work/$way/zrk_config.json" ] || { echo "the installer's extraction failed" >&2; exit 1; } ;;
        standard) read -r wall rss < <(measure_once "$work/$way" "$lines" bash -c 'tools_pipeline -z "$0" "$1"' "$payload" "$work/$way") ;;
        igzip) read -r wall rss < <(measure_once "$work/$way" "$lines" bash -c 'tools_pipeline "-I igzip" "$0" "$1"' "$payload" "$work/$way") ;;
      esac
      rm -rf "${work:?}/$way"
      if [ -z "${best[$way]:-}" ] || awk -v a="$wall" -v b="${best[$way]}" 'BEGIN{exit !(a<b)}'; then
        best[$way]=$wall
        if [ "$way" = installer ]; then cp "$lines" "$best_steps"; fi
      fi
      if [ "$rss" -gt "${peak[$way]:-0}" ]; then peak[$way]=$rss; fi
    done
  done

  ratio() { awk -v a="${best[installer]}" -v b="$1" 'BEGIN{printf "%.2f", a/b}'; }
  printf '\n%s bytes unpacked, payload %s bytes, best of %s runs\n' "$size" "$(stat -c %s "$payload")" "$runs"
  printf '%-34s %9s %9s %12s\n' "pipeline" "seconds" "ratio" "peak RSS KiB"
  printf '%-34s %9.2f %9s %12s\n' "installer -test -extract" "${best[installer]}" "1.00" "${peak[installer]}"
  printf '%-34s %9.2f %9s %12s\n' "minisign + tar -xzf (gzip)" "${best[standard]}" "$(ratio "${best[standard]}")" "${peak[standard]}"
  printf '%-34s %9.2f %9s %12s\n' "minisign + tar -I igzip" "${best[igzip]}" "$(ratio "${best[igzip]}")" "${peak[igzip]}"
  echo "(ratio: installer time / pipeline time; goal <= 0.25 against gzip, <= 0.35 against igzip)"
  echo "the installer's steps in its best run (seconds):"
  step_times "$best_steps"
  eval "rss_$2=${peak[installer]}"
}

prepare "$big_size"
prepare "$small_size"
run_suite "$big_size" big
run_suite "$small_size" small
printf '\ninstaller peak RSS: %s KiB (big) vs %s KiB (small), difference %s KiB (goal <= 16384)\n' \
  "$rss_big" "$rss_small" "$((rss_big - rss_small))"
rm -rf "$work"
