# Portable mode of the Windows installer under Wine: the demo shell starts from a temporary
# folder "zrk-*" without self-update (also when the calling environment says
# zrk_skipupdate=false); the folder is removed after the shell ended with 0 and kept, and named,
# after a failure.

# portable_run <VAR=value ...>: runs `-silent -test -portable` with the extra environment; sets
# $code, $out and $folder (the reported temporary folder as a host path).
portable_run() {
  local stop_file temp
  # The demo shell ends as soon as it has started when its stop file exists.
  touch "$case_dir/stop"
  stop_file=$(winpath "$case_dir/stop")
  temp=$(winpath "$case_dir/temp")
  windows_setup=(set "TEMP=$temp&&" set "TMP=$temp&&")
  code=0
  # The extra variables are exported in the subshell only; Wine hands them on.
  out=$(export ZRK_SHELL_STOP_FILE="$stop_file" "$@"
    windows_command "$win_installer" -silent -test -portable 2>&1 </dev/null | tr -d '\r') || code=$?
  windows_setup=()
  local windows_folder
  windows_folder=$(sed -n "s/^Die ZRK-Dateien befinden sich im Verzeichnis '\(.*\)'$/\1/p" <<<"$out")
  [ -n "$windows_folder" ] || fail "no temporary folder reported:"$'\n'"$out"
  folder=$("$wine" winepath -u "$windows_folder" | tr -d '\r')
}

case_portable_runs_the_shell_without_self_update_and_removes_its_folder() {
  mkdir -p "$case_dir/temp"
  portable_run zrk_skipupdate=false
  expect_code 0 "portable run"
  expect_text "Selbstaktualisierung: aus" "portable run"
  expect_text "Portable Modus wurde erfolgreich ausgeführt" "portable run"
  [[ "$(basename "$folder")" == zrk-* ]] || fail "temporary folder $folder is not named zrk-*"
  [ ! -e "$folder" ] || fail "temporary folder $folder is still there"
}

case_portable_keeps_the_folder_of_a_failing_shell() {
  mkdir -p "$case_dir/temp"
  portable_run ZRK_SHELL_EXIT_STATUS=5
  expect_code 16 "portable run with a failing shell"
  [ -e "$folder/zrk_config.json" ] || fail "the temporary folder $folder was not kept"
  expect_text "Die ZRK-Dateien bleiben zur Untersuchung im Verzeichnis" "failing shell"
  expect_text "das QUENZ-Veltrana konnte nicht gestartet werden: Exit-Status 5" "failing shell"
}
