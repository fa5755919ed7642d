#!/usr/bin/env bash
# End-to-end runs of the Windows installer (the mingw-w64 build) under Wine, compared with the
# host build on the same payload. The host build's results are recorded once per run, so that
# host-only peers stay on the host side.
#
#   tests/e2e/windows/wine_e2e.sh [case_name ...]     # all cases, or the named ones
#
# Needs the windows preset and the host debug build (scripts/windows-test.sh builds both).
# ZRK_WINDOWS_BUILD and ZRK_HOST_BUILD name other build folders.
#
# Cases are the shell functions named case_* in cases/*.sh. Each one runs in a subshell of its
# own with a fresh sandbox: $case_dir, and the ProgramData, ProgramFiles and ZRK_HOST_ROOT
# folders below it that every installer run here gets (never the machine's or the Wine
# prefix's own). A case fails by calling `fail` (or by any failing command). See the helpers
# below: windows_run, host_run, winpath, tree_listing, expect_code, expect_text, known_gap.
set -euo pipefail
export LANG=C.UTF-8 LC_ALL=C.UTF-8
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
win_build="${ZRK_WINDOWS_BUILD:-$root/build-windows/release}"
host_build="${ZRK_HOST_BUILD:-$root/build/debug}"
wine="$root/scripts/windows-wine.sh"

win_installer="$win_build/src/main/zrk-installer.exe"
win_unembedded="$win_build/src/main/zrk-installer-unembedded.exe"
win_payload="$win_build/payload/demo/payload.tar.gz"
host_installer="$host_build/src/main/zrk-installer"
host_unembedded="$host_build/src/main/zrk-installer-unembedded"
host_payload_tool="$host_build/tools/payload/zrk-payload"
for f in "$win_installer" "$win_unembedded" "$win_payload" "$host_installer" "$host_unembedded" "$host_payload_tool"; do
  [ -e "$f" ] || { echo "wine e2e: $f is missing (build the windows and debug presets first)" >&2; exit 2; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/zrk-wine-e2e.XXXXXX")"
# The Wine servers of the workers' own prefixes (see the runner) end before their folders go.
remove_work() {
  local prefix
  for prefix in "$work"/wine-*; do
    if [ -d "$prefix" ]; then
      { WINEPREFIX="$prefix" wineserver -k; WINEPREFIX="$prefix" wineserver -w; } >/dev/null 2>&1 || true
    fi
  done
  rm -rf "$work"
}
trap remove_work EXIT

# ---- helpers for the cases ------------------------------------------------------------------

fail() { echo "    $*" >&2; exit 1; }

# known_gap <reason>: the case describes behaviour that does not work yet; it is reported as
# skipped with the reason (and counted apart) until the gap is closed and the call removed.
known_gap() { echo "    known gap: $*" >&2; exit 77; }

# The Windows form of a host path (Wine shows the host's / as drive Z:).
winpath() { local p="$1"; p="${p//\//\\}"; echo "Z:$p"; }

# A run that Wine's cmd never started: now and then, right after a process was killed with
# taskkill, Wine ends the next start with 1 and no output at all (seen on a slow machine, not
# reproduced here), and its cmd now and then fails to start a program ("Can't recognize ...").
# Every program the cases run prints something else before it can end with an error, so such a
# run is repeated once, with a note.
never_started() {
  [ "$code" -ne 0 ] || return 1
  [ -z "$out" ] || [[ "$out" == "Can't recognize"* ]]
}

# windows_run <exe> <args...>: runs a Windows program with the sandbox's folders; sets $code,
# and $out to what it printed (both streams, CR LF turned into LF). Wine sets ProgramData and
# ProgramFiles from its own registry, overriding the environment it is given, so the
# variables are set inside the Windows process tree by cmd (they take no blank); a 64-bit
# child rebuilds ProgramFiles from ProgramW6432, so that one is set too.
windows_run() {
  local attempt
  for attempt in 1 2; do
    code=0
    out=$(windows_command "$@" 2>&1 </dev/null | tr -d '\r') || code=$?
    never_started || return 0
    echo "    note: Wine did not start ${1##*/} (exit code $code, output: ${out:0:80}); try $attempt" >&2
  done
}

# windows_command <exe> <args...>: the same run without capturing anything (for a run in the
# background or one whose output goes to a file). The words of the array $windows_setup (cmd
# commands, each ending with "&&"; empty by default) run before the program in the same cmd,
# e.g. (set "TMP=Z:\\...\\tmp&&") for a case's own folder for temporary files.
windows_setup=()
windows_command() {
  local exe="$1"
  shift
  "$wine" cmd /c \
    set "ProgramData=$(winpath "$case_dir/ProgramData")&&" \
    set "ProgramFiles=$(winpath "$case_dir/ProgramFiles")&&" \
    set "ProgramW6432=$(winpath "$case_dir/ProgramFiles")&&" \
    set "ZRK_HOST_ROOT=$(winpath "$case_dir/host-root")&&" \
    "${windows_setup[@]}" "$(winpath "$exe")" "$@"
}

# windows_run_to_file <file> <exe> <args...>: windows_run with the output going to <file> (and
# then to $out). A purge script started without waiting keeps the installer's output open for
# its pause, so capturing it through a pipe would wait for the script's end.
windows_run_to_file() {
  local file="$1" attempt
  shift
  for attempt in 1 2; do
    code=0
    windows_command "$@" >"$file" 2>&1 </dev/null || code=$?
    out=$(tr -d '\r' <"$file")
    never_started || return 0
    echo "    note: Wine did not start ${1##*/} (exit code $code, output: ${out:0:80}); try $attempt" >&2
  done
}

# host_run <exe> <args...>: the same for a host program.
host_run() {
  local exe="$1"
  shift
  code=0
  out=$(ProgramData="$case_dir/ProgramData" ProgramFiles="$case_dir/ProgramFiles" \
    ZRK_HOST_ROOT="$case_dir/host-root" "$exe" "$@" 2>&1 </dev/null) || code=$?
}

expect_code() {
  local want="$1" what="$2"
  [ "$code" -eq "$want" ] || fail "$what: exit code $code, expected $want; output:"$'\n'"$out"
}
expect_text() {
  local want="$1" what="$2"
  grep -qF -- "$want" <<<"$out" || fail "$what: the output lacks \"$want\"; output:"$'\n'"$out"
}

# tree_listing <folder>: one line per file (type, path, size, SHA-256) and folder, sorted. The
# configuration holds the extraction folder's own name and is compared on its own.
tree_listing() {
  python3 - "$1" <<'PY'
import hashlib, os, sys
entries = []
for folder, dirs, files in os.walk(sys.argv[1]):
    for name in dirs + files:
        if name == "zrk_config.json":
            continue
        full = os.path.join(folder, name)
        kind = "l" if os.path.islink(full) else "d" if os.path.isdir(full) else "f"
        entries.append((os.fsencode(kind + " ./" + os.path.relpath(full, sys.argv[1])), full))
for line, full in sorted(entries):
    if line.startswith(b"f "):
        with open(full, "rb") as f:
            line += b" %d %s" % (os.path.getsize(full), hashlib.sha256(f.read()).hexdigest().encode())
    sys.stdout.buffer.write(line + b"\n")
PY
}

# The host installer carrying the Windows build's payload, and its extracted tree (made once).
host_reference() {
  [ -f "$work/host-tree.txt" ] || locked make_host_reference
  echo "$work/host-tree.txt"
}
make_host_reference() {
  if [ ! -f "$work/host-tree.txt" ]; then
    local case_dir="$work/host-reference"
    mkdir -p "$case_dir"
    cp "$host_unembedded" "$work/host-installer"
    "$host_payload_tool" embed "$work/host-installer" "$win_payload" "$win_payload.minisig" >/dev/null
    host_run "$work/host-installer" -silent -test "-extract=$case_dir/extract"
    expect_code 0 "host extract"
    tree_listing "$case_dir/extract" >"$work/host-tree.part"
    mv "$work/host-tree.part" "$work/host-tree.txt"
  fi
}

# expect_host_tree <folder>: the folder holds what the host build extracted from the same
# payload, and a configuration.
expect_host_tree() {
  local reference
  reference=$(host_reference)
  if ! diff -u "$reference" <(tree_listing "$1") >"$case_dir/tree.diff"; then
    fail "the extracted tree differs from the host build's:"$'\n'"$(head -n 40 "$case_dir/tree.diff")"
  fi
  [ -s "$1/zrk_config.json" ] || fail "no zrk_config.json in $1"
}

# ---- the runner -----------------------------------------------------------------------------

for file in "$here"/cases/*.sh; do
  # shellcheck source=/dev/null
  source "$file"
done

if [ "$#" -gt 0 ]; then
  cases=("$@")
else
  mapfile -t cases < <(declare -F | awk '{print $3}' | grep '^case_' | sort)
fi

for name in "${cases[@]}"; do
  declare -F "$name" >/dev/null || { echo "no such case: $name" >&2; exit 2; }
done

# run_case <name>: runs one case in its sandbox; prints PASS, SKIP or FAIL with its output.
run_case() {
  local name="$1" started=$SECONDS result=0
  case_dir="$work/$name"
  mkdir -p "$case_dir/ProgramData" "$case_dir/ProgramFiles" "$case_dir/host-root"
  (set -euo pipefail; cd "$case_dir" && "$name") || result=$?
  case "$result" in
    0) echo "PASS $name ($((SECONDS - started)) s)" ;;
    77) echo "SKIP $name" ;;
    *) echo "FAIL $name" ;;
  esac
}

# The cases wait on Wine's process starts and services far more than they compute: with
# ZRK_WINE_E2E_JOBS=N (default 1) N workers take the next case from one queue, each in a Wine
# prefix of its own (its own service manager, registry and system folder; a case's ports are
# free loopback ports). A case's output is shown whole when it ends. The longest cases start
# first, so that none of them ends the run alone.
jobs="${ZRK_WINE_E2E_JOBS:-1}"
long_cases=(case_states_one_run_from_every_service_leftover_ends_correct
  case_states_one_run_from_every_folder_leftover_ends_correct
  case_replace_killed_at_random_moments_is_finished_or_undone_by_the_next_run
  case_install_interrupted_during_its_steps_is_completed_by_the_next_run
  case_extract_cancelled_by_ctrl_c_after_each_step_ends_with_1_and_the_next_run_completes)
queue="$work/queue"
for name in "${long_cases[@]}"; do
  if [[ " ${cases[*]} " == *" $name "* ]]; then echo "$name"; fi
done >"$queue"
for name in "${cases[@]}"; do
  grep -qx -- "$name" "$queue" || echo "$name"
done >>"$queue"

# locked <command...>: runs the command under the workers' one lock.
locked() {
  local lock
  exec {lock}>"$work/lock"
  flock "$lock"
  "$@"
  exec {lock}>&-
}
# next_case: takes the first name off the queue into $name.
take_first_case() { name=$(head -n 1 "$queue"); sed -i 1d "$queue"; }
next_case() { locked take_first_case; [ -n "$name" ]; }

# worker <n>: runs cases from the queue until it is empty; with several workers in prefix n,
# with their output shown whole when they end.
worker() {
  local name
  if [ "$jobs" -eq 1 ]; then
    while next_case; do run_case "$name" 2>&1 | tee "$work/$name.log"; done
    return
  fi
  export ZRK_WINEPREFIX="$work/wine-$1" WINEPREFIX="$work/wine-$1"
  while next_case; do
    run_case "$name" >"$work/$name.log" 2>&1
    locked cat "$work/$name.log"
  done
}

for ((n = 1; n <= jobs; n++)); do worker "$n" & done
wait
results=$(cat "$work"/case_*.log | grep -E '^(PASS|SKIP|FAIL) case_' || true)
passed=$(grep -c '^PASS' <<<"$results" || true)
failed=$(grep -c '^FAIL' <<<"$results" || true)
skipped=$(grep -c '^SKIP' <<<"$results" || true)
echo "wine-e2e: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ] && [ $((passed + skipped)) -eq "${#cases[@]}" ]
