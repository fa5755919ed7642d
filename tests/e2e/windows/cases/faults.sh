# Faults from Windows itself under Wine: an uninstallation whose purge script cannot be written
# (a folder with content holds its name in the folder for temporary files) or whose cmd cannot
# be started (the system's cmd.exe replaced by a file that is no program while the installer
# runs). Either way the service and the entry are removed, the error line is shown, success is
# reported and the installation folder stays; the next uninstallation or installation works.
#
# Wine gives no way to make its registry or its service control manager refuse a write: the
# Wine server grants the installer (an administrator) every access, so those faults are
# covered on the host (tests/e2e/platform_faults_test.cpp) and in process with doubles.
# Uses the helpers of install.sh (wine_remove_suite, wine_service_gone, wait_for,
# suite_config_with_free_ports).

# faults_run <output file> <installer options...>: the Windows installer with the sandbox's
# folders and its own folder for temporary files, after the cmd commands of $faults_before (an
# array of words, empty for none); sets $code and $out.
faults_before=()
faults_run() {
  local file="$1" temp
  shift
  temp=$(winpath "$case_dir/tmp")
  windows_setup=(set "TMP=$temp&&" set "TEMP=$temp&&" "${faults_before[@]}")
  windows_run_to_file "$file" "$win_installer" "$@"
  windows_setup=()
}

# faults_uninstall_keeps_the_folder <what> <error text>: the uninstallation under the fault.
faults_uninstall_keeps_the_folder() {
  faults_run "$case_dir/uninstall-$1.out" -silent -uninstall
  expect_code 0 "uninstall with $1"
  expect_text "Bei der Deinstallation ist ein Fehler aufgetreten: $2" "uninstall with $1"
  expect_text "Die Deinstallation des ZRKs war erfolgreich." "uninstall with $1"
  wait_for 20 wine_service_gone || fail "$1: the service is still there: $(wine_service_state)"
  "$wine" reg query "$wine_entry_key" >/dev/null 2>&1 && fail "$1: the entry is still there"
  # Nothing was started that could delete it later: it stays under the purge's name.
  local kept
  kept=$(compgen -G "$faults_folder.zrk-purge-*" | head -n 1 || true)
  [ -n "$kept" ] && [ -e "$kept/zrk.exe" ] || fail "$1: the installation folder went"
  [ "$(cat "$faults_config_dir/praxis_notizen.txt")" = "Termine der Praxis" ] || fail "$1: the practice's file changed"
}

faults_nothing_left() { ! compgen -G "$faults_folder*" >/dev/null; }

faults_install() {
  faults_run "$case_dir/install-$1.out" -silent "-configFile=$(winpath "$faults_config_file")"
  expect_code 0 "$1"
  wait_for 20 wine_service_runs || fail "$1: sc query QuenzVeltrana: $(wine_service_state)"
}

case_uninstall_whose_purge_script_cannot_be_written_or_started() {
  wine_remove_suite
  faults_system32="${ZRK_WINEPREFIX:-$root/build-windows/wine}/drive_c/windows/system32"
  trap 'wine_remove_suite; [ -e "$faults_system32/cmd.exe.zrk-faults" ] && mv -f "$faults_system32/cmd.exe.zrk-faults" "$faults_system32/cmd.exe"' EXIT
  faults_folder="$case_dir/ProgramFiles/QUENZ Rechenzentrum AG/QUENZ-Veltrana"
  faults_config_dir="$case_dir/ProgramData/QUENZ Rechenzentrum AG/QUENZ-Veltrana"
  mkdir -p "$case_dir/tmp" "$faults_config_dir"
  echo -n "Termine der Praxis" >"$faults_config_dir/praxis_notizen.txt"
  faults_config_file="$case_dir/praxis-config.json"
  suite_config_with_free_ports "$faults_config_file" "$faults_folder"

  # A folder with content at the script's name cannot be replaced.
  faults_install "the first install"
  mkdir -p "$case_dir/tmp/purgezrk.bat"
  echo kept >"$case_dir/tmp/purgezrk.bat/inside.txt"
  faults_uninstall_keeps_the_folder "a folder at the script's name" "remove $(winpath "$case_dir/tmp/purgezrk.bat"):"
  rm -rf "$case_dir/tmp/purgezrk.bat"
  # The next uninstallation finds nothing to remove and its script deletes the folder it left.
  faults_run "$case_dir/uninstall-again.out" -silent -uninstall
  expect_code 0 "the next uninstall"
  grep -qF "Bei der Deinstallation ist ein Fehler aufgetreten" <<<"$out" && fail "the next uninstall: $out"
  wait_for "$purge_wait" faults_nothing_left ||
    fail "the installation folder is still there $purge_wait s after the next uninstall"

  # cmd.exe that is no program: moved aside by the cmd that starts the installer (a running
  # program may be renamed) and replaced by a text file.
  faults_install "the second install"
  faults_before=(move /y 'C:\windows\system32\cmd.exe' 'C:\windows\system32\cmd.exe.zrk-faults' '>nul' '&&'
    echo no 'program>C:\windows\system32\cmd.exe' '&&')
  faults_uninstall_keeps_the_folder "no startable cmd" "start C:\\windows\\system32\\cmd.exe: "
  faults_before=()
  mv -f "$faults_system32/cmd.exe.zrk-faults" "$faults_system32/cmd.exe"
  # The next installation over the folder left behind works.
  faults_install "the install after it"
}
