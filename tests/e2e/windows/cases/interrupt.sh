# Interrupted runs of the Windows installer under Wine: killed with taskkill /f, or cancelled
# through the console control event, after a step; the next run repairs what the interrupted
# one left. The install cases use install.sh's helpers for the Wine service and entry.
#
# The console control event: Wine turns SIGINT to the Unix process of a console program into
# CTRL_C_EVENT, run on a new thread through the program's console control handlers (what
# Ctrl+C in its console does). A program without a handler just ends there, so the exit code 1
# and the cancellation message show that the installer's own handler cancelled the run.

# The points after which an extraction is interrupted: the start line, then each step's result.
interrupt_extract_marks=("Starte Extraktion" "Schritt 1:" "Schritt 2:" "Schritt 3:" "Schritt 4:" "Schritt 5:" "Schritt 6:")

# signal_at_line <log> <job> <exe> <signal> <mark>: once a line of <log> starts with <mark>,
# sends <signal> to the Unix process of this case's Wine process running <exe> (Wine shows the
# Windows command line as its command line) and prints that process's id. Fails when the run
# (the background <job>) ends first.
signal_at_line() {
  python3 - "$1" "$2" "$(winpath "$3")" "$(winpath "$case_dir")" "$4" "$5" <<'PY'
import os, signal, sys, time
log, job, exe, sandbox, sig, mark = sys.argv[1], sys.argv[2], sys.argv[3].encode(), sys.argv[4].encode(), sys.argv[5], sys.argv[6].encode()

def find():
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/cmdline", "rb") as f:
                    command = f.read()
            except OSError:
                continue
            if command.lstrip(b'"').startswith(exe) and sandbox in command:
                return int(name)
    return None

def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False

pid = None
until = time.monotonic() + 120
while time.monotonic() < until:
    pid = pid or find()
    with open(log, "rb") as f:
        marked = any(line.startswith(mark) for line in f.read().split(b"\n"))
    if marked:
        pid = pid or find()
        try:
            os.kill(pid, getattr(signal, sig))
        except (TypeError, ProcessLookupError):
            sys.exit(1)
        print(pid)
        sys.exit(0)
    if not running(job):
        sys.exit(1)
    time.sleep(0.001)
sys.exit("no line starting with the mark within 120 s")
PY
}

# taskkill_at_line <log> <job> <exe> <mark>: ends the run with taskkill /f once <mark> appears.
# The steps of a run are milliseconds apart while starting taskkill takes a tenth of a second,
# so the process is frozen (SIGSTOP) at the mark first; taskkill /f then ends it at that point
# (by image name: the Wine prefix is this worktree's own, and its one installer process is this
# case's). Fails when the run ended before.
taskkill_at_line() {
  local pid name="${3##*/}"
  pid=$(signal_at_line "$1" "$2" "$3" SIGSTOP "$4") || return 1
  "$wine" taskkill /f /im "$name" >"$case_dir/taskkill.out" 2>&1 || true
  kill -CONT "$pid" 2>/dev/null || true
  grep -qF "forcibly terminated" <(tr -d '\r' <"$case_dir/taskkill.out") ||
    fail "taskkill /f /im $name: $(cat "$case_dir/taskkill.out")"
}

# interrupt_at <taskkill|ctrl-c> <mark> <exe> <args...>: runs a Windows program with the
# sandbox's folders and interrupts it once a line of its output starts with <mark>; sets $code
# and $out as windows_run. Fails when the run ended before. Wine's cmd now and then fails to
# start a program ("Can't recognize ..."); such a start is repeated once.
interrupt_at() {
  local how="$1" mark="$2" log="$case_dir/interrupted.log" attempt job interrupted
  shift 2
  for attempt in 1 2; do
    windows_command "$@" >"$log" 2>&1 </dev/null &
    job=$!
    interrupted=yes
    if [ "$how" = taskkill ]; then
      taskkill_at_line "$log" "$job" "$1" "$mark" || interrupted=no
    else
      signal_at_line "$log" "$job" "$1" SIGINT "$mark" >/dev/null || interrupted=no
    fi
    code=0
    wait "$job" || code=$?
    out=$(tr -d '\r' <"$log")
    [ "$interrupted" = yes ] && return 0
    grep -qF "Can't recognize" <<<"$out" || break
  done
  fail "$how after \"$mark\": the run ended first (exit code $code):"$'\n'"$out"
}

# A writer killed during a configuration write leaves its temporary file, which later writers
# remove once it is ten minutes old (a younger one may be a concurrent writer's): ages such
# files below <folder>, so that the next run must clean them up.
age_temporary_files() {
  find "$1" -name '*.tmp' -exec touch -d '-11 minutes' {} + 2>/dev/null || true
}

# The extraction for the extract cases: a folder holding the practice's own file.
interrupt_extract_folder() {
  rm -rf "$case_dir/extract"
  mkdir -p "$case_dir/extract"
  printf 'the practice'"'"'s own notes' >"$case_dir/extract/notes.txt"
}
# interrupt_extract <command...>: the command (windows_run, interrupt_at ...) running the
# extraction into that folder.
interrupt_extract() { "$@" "$win_installer" -silent -test "-extract=$(winpath "$case_dir/extract")"; }

# The next undisturbed run completes the extraction and keeps the practice's file.
expect_extraction_repaired() {
  [ "$(cat "$case_dir/extract/notes.txt")" = "the practice's own notes" ] || fail "the practice's file changed"
  age_temporary_files "$case_dir/extract"
  interrupt_extract windows_run
  expect_code 0 "the run after the interrupted one"
  [ "$(cat "$case_dir/extract/notes.txt")" = "the practice's own notes" ] || fail "the next run changed the practice's file"
  rm "$case_dir/extract/notes.txt"
  expect_host_tree "$case_dir/extract"
}

case_extract_killed_with_taskkill_after_each_step_is_completed_by_the_next_run() {
  local mark
  for mark in "${interrupt_extract_marks[@]}"; do
    interrupt_extract_folder
    interrupt_extract interrupt_at taskkill "$mark"
    # The last step takes most of the run's time, so every kill lands before the end.
    grep -qF "Das ZRK wurde erfolgreich extrahiert" <<<"$out" &&
      fail "killed after \"$mark\", the run still finished:"$'\n'"$out"
    expect_extraction_repaired
  done
}

case_extract_cancelled_by_ctrl_c_after_each_step_ends_with_1_and_the_next_run_completes() {
  local mark cancelled=0
  for mark in "${interrupt_extract_marks[@]}"; do
    interrupt_extract_folder
    interrupt_extract interrupt_at ctrl-c "$mark"
    if [ "$code" -eq 1 ]; then
      expect_text "Extraktion vom Benutzer abgebrochen" "Ctrl+C after \"$mark\""
      cancelled=$((cancelled + 1))
    else
      # A cancellation is noticed between steps: after the last one the run has finished.
      expect_code 0 "Ctrl+C after \"$mark\""
      expect_text "Das ZRK wurde erfolgreich extrahiert" "Ctrl+C after \"$mark\""
    fi
    expect_extraction_repaired
  done
  [ "$cancelled" -gt 0 ] || fail "Ctrl+C cancelled none of the runs"
}

# Kills spread over the steps of an installation: the first one a fresh installation, the later
# ones replacements of the installation the previous repair made (13 steps: 9 unpacks the
# assets, 13 installs the service); then a cancellation right after the old service was
# stopped. Wine runs the handler on a new thread, so the cancellation often comes while the
# next steps run: between steps the runner stops, and "Installationsordner bereinigen" gives up
# before its first attempt; both must end as cancelled (1). Each repair run ends with the
# checks after an installation, so the points are few.
case_install_interrupted_during_its_steps_is_completed_by_the_next_run() {
  wine_remove_suite
  trap wine_remove_suite EXIT
  local folder="$case_dir/ProgramFiles/QUENZ Rechenzentrum AG/QUENZ-Veltrana"
  local config_dir="$case_dir/ProgramData/QUENZ Rechenzentrum AG/QUENZ-Veltrana"
  suite_config_with_free_ports "$case_dir/praxis-config.json" "$folder"
  local config interruption mark
  config=$(winpath "$case_dir/praxis-config.json")
  for interruption in "taskkill:Starte Installation" "taskkill:Schritt 8:" "taskkill:Schritt 12:" "ctrl-c:Schritt 2:"; do
    mark="${interruption#*:}"
    interrupt_at "${interruption%%:*}" "$mark" "$win_installer" -silent "-configFile=$config"
    if [ "${interruption%%:*}" = taskkill ]; then
      grep -qF "Das ZRK wurde erfolgreich installiert" <<<"$out" &&
        fail "killed after \"$mark\", the installation still finished:"$'\n'"$out"
    else
      expect_code 1 "Ctrl+C after \"$mark\""
      expect_text "Installation vom Benutzer abgebrochen" "Ctrl+C after \"$mark\""
    fi
    age_temporary_files "$config_dir"
    windows_run "$win_installer" -silent "-configFile=$config"
    expect_code 0 "the install after the one interrupted after \"$mark\""
    expect_installed_suite "$folder" "$config_dir"
  done
  uninstall_suite "$folder" "$config_dir"
}

# taskkill_after <seconds> <log> <job> <exe>: ends the run with taskkill /f the time after its
# first output, at whatever it is doing then (frozen first, as taskkill_at_line does). Fails
# when the run ended before.
taskkill_after() {
  wait_for 60 test -s "$2" || return 1
  sleep "$1"
  taskkill_at_line "$2" "$3" "$4" ""
}

# Replacements killed with taskkill /f at random moments of their run (ZRK_WINE_REPLACE_KILLS
# of them; the full table is 10): after each, one further run ends in the complete suite with
# nothing of the killed run left; after every other kill that run is first one whose payload is
# refused, which puts the earlier suite back running.
case_replace_killed_at_random_moments_is_finished_or_undone_by_the_next_run() {
  wine_remove_suite
  # A service of an earlier case that was still stopping is only marked for deletion.
  wait_for 30 wine_service_gone || true
  trap wine_remove_suite EXIT
  local folder="$case_dir/ProgramFiles/QUENZ Rechenzentrum AG/QUENZ-Veltrana"
  local config_dir="$case_dir/ProgramData/QUENZ Rechenzentrum AG/QUENZ-Veltrana"
  suite_config_with_free_ports "$case_dir/praxis-config.json" "$folder"
  local config kills="${ZRK_WINE_REPLACE_KILLS:-2}" started length at job landed=0
  config=$(winpath "$case_dir/praxis-config.json")
  windows_run "$win_installer" -silent "-configFile=$config"
  expect_code 0 "fresh silent install"
  suite_state "$folder" "$config_dir" >"$case_dir/reference.txt"
  refused_installer "$case_dir/zrk-refused.exe"

  started=$(date +%s%N)
  windows_run "$win_installer" -silent "-configFile=$config"
  expect_code 0 "undisturbed replacement"
  length=$((($(date +%s%N) - started) / 1000000))
  # A moment after the run has ended kills nothing: such tries do not count, and the moments
  # are drawn from the shortest run seen since (on a loaded machine one run takes several
  # times another).
  local tries=0 ran
  while [ "$landed" -lt "$kills" ] && [ "$tries" -lt $((5 * kills)) ]; do
    tries=$((tries + 1))
    at=$(python3 -c "import random; print(random.randint(0, $length) / 1000)")
    started=$(date +%s%N)
    windows_command "$win_installer" -silent "-configFile=$config" >"$case_dir/killed.log" 2>&1 </dev/null &
    job=$!
    if taskkill_after "$at" "$case_dir/killed.log" "$job" "$win_installer"; then
      landed=$((landed + 1))
      wait "$job" || true
    else
      wait "$job" || true
      ran=$((($(date +%s%N) - started) / 1000000))
      [ "$ran" -ge "$length" ] || length=$ran
    fi
    if [ $((tries % 2)) -eq 0 ]; then
      windows_run "$case_dir/zrk-refused.exe" -silent "-configFile=$config"
      expect_code 16 "the refused run after try $tries (after $at s)"
      expect_text "Die vorherige Installation wurde wiederhergestellt und läuft wieder." "refused run after try $tries"
      expect_installed_suite "$folder" "$config_dir"
    fi
    age_temporary_files "$config_dir"
    windows_run "$win_installer" -silent "-configFile=$config"
    expect_code 0 "the install after try $tries (after $at s)"
    expect_installed_suite "$folder" "$config_dir"
    diff -u "$case_dir/reference.txt" <(suite_state "$folder" "$config_dir") >"$case_dir/state.diff" ||
      fail "after try $tries (after $at s) the suite differs:"$'\n'"$(head -n 40 "$case_dir/state.diff")"
    [ -z "$(own_leftovers)" ] || fail "after try $tries (after $at s) left behind: $(own_leftovers)"
  done
  echo "    $landed kills landed in $tries tries within ${length} ms" >&2
  [ "$landed" -eq "$kills" ] || fail "only $landed of $kills kills landed"
  uninstall_suite "$folder" "$config_dir"
}
