#!/usr/bin/env bash
# Runs one libFuzzer target (or each of them) for a number of seconds:
#   scripts/fuzz.sh TARGET|all SECONDS
# Builds the fuzz preset (clang-19, address and undefined sanitizers; FUZZ_PRESET=asan takes the
# asan preset, which builds the same targets beside the tests) and, when missing, the seed
# corpus and dictionaries (tests/fuzz/make-corpus.sh; FUZZ_NEW_CORPUS=1 remakes them). Below
# build/<preset>/fuzzing: corpus/TARGET grows with the inputs that found new coverage, findings/TARGET
# keeps every crashing, hanging (FUZZ_TIMEOUT seconds per input, default 10) or memory-hungry
# input, logs/TARGET.log the fuzzer's output. The fuzzer runs in fork mode so that it carries on
# after a finding; the script ends with 1 when the run saved any finding.
# FUZZ_SKIP_BUILD=1 uses the executables as built (for several runs side by side).
# A finding is replayed with build/<preset>/tests/fuzz/zrk-fuzz-TARGET FILE (or zrk-fuzz TARGET FILE
# in any build).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$#" -ne 2 ]; then
  echo "usage: scripts/fuzz.sh TARGET|all SECONDS" >&2
  exit 2
fi
target="$1"
seconds="$2"
preset="${FUZZ_PRESET:-fuzz}"
build="build/$preset"
work="$build/fuzzing"

if [ "${FUZZ_SKIP_BUILD:-0}" != 1 ]; then
  # clang-19 with its libFuzzer run-time, and the peers the seed corpus is made with.
  scripts/install-deps.sh --tests
  if [ "$target" = all ]; then scripts/build.sh "$preset" >/dev/null; else scripts/build.sh "$preset" zrk-fuzz "zrk-fuzz-$target" >/dev/null; fi
fi
targets=("$target")
if [ "$target" = all ]; then
  targets=()
  for exe in "$build"/tests/fuzz/zrk-fuzz-*; do targets+=("${exe##*/zrk-fuzz-}"); done
fi
if [ "${FUZZ_NEW_CORPUS:-0}" = 1 ] || [ ! -d "$work/seeds" ]; then
  tests/fuzz/make-corpus.sh "$build" "$work" >/dev/null
fi

# The file-reading targets write a scratch file per input: in memory where /dev/shm allows.
scratch_root="$PWD/$work/tmp"
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch_root="/dev/shm/zrk-fuzz-$(id -u)-$$"
trap 'rm -rf "/dev/shm/zrk-fuzz-$(id -u)-$$"' EXIT

# fuzz_target TARGET: one run; ends with 1 when it saved a finding.
fuzz_target() {
  local t="$1" before after last dict=()
  mkdir -p "$work/corpus/$t" "$work/findings/$t" "$work/logs" "$scratch_root/$t"
  before=$(find "$work/findings/$t" -type f | wc -l)
  [ -f "$work/dict/$t.dict" ] && dict=("-dict=$work/dict/$t.dict")
  TMPDIR="$scratch_root/$t" "$build/tests/fuzz/zrk-fuzz-$t" \
    -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -timeout="${FUZZ_TIMEOUT:-10}" -rss_limit_mb=2048 \
    -artifact_prefix="$work/findings/$t/" "${dict[@]}" \
    "$work/corpus/$t" "$work/seeds/$t" >"$work/logs/$t.log" 2>&1 || true
  after=$(find "$work/findings/$t" -type f | wc -l)
  # The last status line of fork mode: "#<executions>: cov: <edges> ft: <features> corp: <inputs> exec/s: <rate> ..."
  last=$(grep -E '^#[0-9]+: cov:' "$work/logs/$t.log" | tail -1 || true)
  echo "$t: ${last:-no status line, see $work/logs/$t.log}; corpus files: $(find "$work/corpus/$t" -type f | wc -l); new findings: $((after - before))"
  [ "$after" -eq "$before" ]
}

# The targets run side by side, one per core (FUZZ_JOBS sets another number): each fuzzes in a
# single child process, so each still gets its SECONDS of a whole core.
jobs="${FUZZ_JOBS:-$(nproc)}"
status=0
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  fuzz_target "$t" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit "$status"
