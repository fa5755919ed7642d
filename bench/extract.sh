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
    if [ -n "${ZRK_BENCH_BASELINE:-}" ]; then embed_payload "$ZRK_BENCH_BASELINE" "$dir/zrk-baseline" "$dir"; fi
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
# "<seconds> <peak KiB> <bytes written>" (the bytes of page cache the command and its threads
# and children dirtied, from the kernel's I/O accounting, as GNU time's 512-byte output
# blocks). $1 is the output folder, removed before the run; $2 a file that receives what the
# command prints, each line stamped with the seconds since its start.
measure_once() {
  local out=$1 lines=$2 log start
  shift 2
  log="$(mktemp)"
  rm -rf "$out"
  sync
  sleep 2
  start=$EPOCHREALTIME
  /usr/bin/time -f '%e %M %O' -o "$log" "$@" | stamp_lines "$start" >"$lines"
  awk '{ printf "%s %s %.0f\n", $1, $2, $3 * 512 }' "$log"
  rm -f "$log"
}

# The installer's steps and their seconds, from the stamped lines "Schritt N: <name> war ...":
# each step lasts from the line before it to its own. The first line is the time until
# "Starte ..." appeared.
step_times() {
  awk '{ t = $1; $1 = ""; sub(/^ /, "") }
       /^Starte / { printf "  %-40s %6.2f\n", "(start-up until \"" $0 "\")", t }
       /^Schritt [0-9]+: / { name = $0; sub(/^Schritt [0-9]+: /, "", name); sub(/ war .*/, "", name)
                             printf "  %-40s %6.2f\n", name, t - last }
       { last = t }' "$1"
}

# Bytes below folder $1 (apparent sizes), without the folder "Update" when $2 is "tree".
tree_bytes() {
  if [ "$2" = tree ]; then
    find "$1" -path "$1/Update" -prune -o -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }'
  else
    find "$1/Update" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }'
  fi
}

# The ways timed: the installer, the one of $ZRK_BENCH_BASELINE (another build's installer
# without payload, for a before/after comparison in one run), the floor (one ISA-L inflate of
# the payload into nothing) and, unless ZRK_BENCH_TOOLS=0, the two standard-tool pipelines.
ways=(installer)
[ -n "${ZRK_BENCH_BASELINE:-}" ] && ways+=(baseline)
ways+=(floor)
[ "${ZRK_BENCH_TOOLS:-1}" = 0 ] || ways+=(standard igzip)

# Times the ways on one suite, round-robin $runs times so that a busy machine slows them
# alike; keeps each way's best time, every time (to show the noise), the highest peak memory
# and the bytes written of the best run; prints a table.
run_suite() {
  local size=$1 dir="$data/suite-$1"
  local payload="$dir/payload.tar.gz"
  rm -rf "$work"
  mkdir -p "$work/ProgramData" "$work/ProgramFiles" "$work/host-root"
  # The installer's machine-wide files (its log, the run lock) go to folders of the benchmark.
  export ProgramData="$work/ProgramData" ProgramFiles="$work/ProgramFiles" ZRK_HOST_ROOT="$work/host-root"
  cat "$payload" "$dir/zrk-installer" >/dev/null  # the same warm page cache for every run

  local -A best=() peak=() written=() all=()
  local way wall rss bytes lines="$work/lines" tree=0 update=0
  for _ in $(seq "$runs"); do
    for way in "${ways[@]}"; do
      case $way in
        installer|baseline)
          read -r wall rss bytes < <(measure_once "$work/$way" "$lines" "$dir/zrk-$way" -silent -test "-extract=$work/$way")
          [ -f "$work/$way/zrk_config.json" ] || { echo "the $way's extraction failed" >&2; exit 1; }
          if [ "$way" = installer ]; then tree=$(tree_bytes "$work/$way" tree); update=$(tree_bytes "$work/$way" update); fi ;;
        floor) read -r wall rss bytes < <(measure_once "$work/$way" "$lines" sh -c 'igzip -dc "$0" >/dev/null' "$payload") ;;
        standard) read -r wall rss bytes < <(measure_once "$work/$way" "$lines" bash -c 'tools_pipeline -z "$0" "$1"' "$payload" "$work/$way") ;;
        igzip) read -r wall rss bytes < <(measure_once "$work/$way" "$lines" bash -c 'tools_pipeline "-I igzip" "$0" "$1"' "$payload" "$work/$way") ;;
      esac
      rm -rf "${work:?}/$way"
      all[$way]="${all[$way]:-}${all[$way]:+ }$wall"
      if [ -z "${best[$way]:-}" ] || awk -v a="$wall" -v b="${best[$way]}" 'BEGIN{exit !(a<b)}'; then
        best[$way]=$wall
        written[$way]=$bytes
        case $way in installer|baseline) cp "$lines" "$work/steps-$way" ;; esac
      fi
      if [ "$rss" -gt "${peak[$way]:-0}" ]; then peak[$way]=$rss; fi
    done
  done

  ratio() { awk -v a="${best[installer]}" -v b="$1" 'BEGIN{printf "%.2f", a/b}'; }
  local -A label=([installer]="installer -test -extract" [baseline]="baseline installer -test -extract"
                  [floor]="floor: igzip -dc payload >/dev/null" [standard]="minisign + tar -xzf (gzip)"
                  [igzip]="minisign + tar -I igzip")
  printf '\n%s bytes unpacked, payload %s bytes, best of %s runs\n' "$size" "$(stat -c %s "$payload")" "$runs"
  printf '%-38s %8s %8s %12s %14s  %s\n' "way" "seconds" "ratio" "peak RSS KiB" "bytes written" "all runs (s)"
  for way in "${ways[@]}"; do
    printf '%-38s %8.2f %8s %12s %14s  %s\n' "${label[$way]}" "${best[$way]}" "$(ratio "${best[$way]}")" \
      "${peak[$way]}" "${written[$way]}" "${all[$way]}"
  done
  echo "(ratio: installer time / that way's time; goals: <= 1.5x the floor, i.e. a ratio >= 0.67 against it;"
  echo " <= 0.25 against gzip, <= 0.35 against igzip)"
  printf 'final tree %s bytes + "Update" %s bytes = %s; the installer wrote %s bytes, %s times that\n' \
    "$tree" "$update" "$((tree + update))" "${written[installer]}" \
    "$(awk -v w="${written[installer]}" -v t="$((tree + update))" 'BEGIN{printf "%.2f", w/t}')"
  local w
  for w in installer baseline; do
    [ -f "$work/steps-$w" ] || continue
    echo "the $w's steps in its best run (seconds):"
    step_times "$work/steps-$w"
  done
  eval "rss_$2=${peak[installer]}"
}

# The time until "Starte Extraktion..." on a machine without a seed file (a new configuration
# folder) right after 3.2 GB were written elsewhere and not yet flushed: the first start after a
# large copy or extraction. Prints "<way> <seconds>" for the installer (and the baseline).
startup_after_writes() {
  local dir="$data/suite-$1" way lines="$work/lines" dirty
  for way in installer ${ZRK_BENCH_BASELINE:+baseline}; do
    rm -rf "$work"
    mkdir -p "$work/ProgramData" "$work/ProgramFiles" "$work/host-root" "$work/dirty"
    sync
    for dirty in 1 2 3 4 5 6 7 8; do head -c 400000000 "$dir/zrk-installer" >"$work/dirty/$dirty"; done
    local start=$EPOCHREALTIME
    ProgramData="$work/ProgramData" ProgramFiles="$work/ProgramFiles" ZRK_HOST_ROOT="$work/host-root" \
      "$dir/zrk-$way" -silent -test "-extract=$work/$way" | stamp_lines "$start" >"$lines"
    printf '%-38s %8.3f\n' "$way" "$(awk '$2 == "Starte" { print $1; exit }' "$lines")"
  done
  rm -rf "$work"
}

prepare "$big_size"
prepare "$small_size"
run_suite "$big_size" big
run_suite "$small_size" small
echo
echo 'start-up until "Starte Extraktion..." without a seed file, right after 3.2 GB of unflushed writes (seconds):'
startup_after_writes "$big_size"
printf '\ninstaller peak RSS: %s KiB (big) vs %s KiB (small), difference %s KiB (goal <= 16384)\n' \
  "$rss_big" "$rss_small" "$((rss_big - rss_small))"
rm -rf "$work"
