# What an installation refuses under Wine, and a folder whose name holds what the command
# interpreter would read as syntax. Uses the helpers of install.sh (the service, the entry, the
# configuration with free ports, the installed layout and the uninstall).

# guard_snapshot <folder>: the folder's files and their contents, to show that nothing changed.
guard_snapshot() { tree_listing "$1"; }

case_junction_as_installation_folder_is_refused() {
  wine_remove_suite
  trap wine_remove_suite EXIT
  local folder="$case_dir/ProgramFiles/QUENZ Rechenzentrum AG/QUENZ-Veltrana"
  local config_dir="$case_dir/ProgramData/QUENZ Rechenzentrum AG/QUENZ-Veltrana"
  suite_config_with_free_ports "$case_dir/praxis-config.json" "$folder"
  windows_run "$win_installer" -silent "-configFile=$(winpath "$case_dir/praxis-config.json")"
  expect_code 0 "install"
  wait_for 20 wine_service_runs || fail "after the install: $(wine_service_state)"

  "$wine" cmd /c mklink /J "$(winpath "$case_dir/Verbindung")" "$(winpath "$folder")" >/dev/null 2>&1 ||
    ln -s "$folder" "$case_dir/Verbindung"
  [ -e "$case_dir/Verbindung/zrk.exe" ] || fail "the junction does not show the installation"
  mkdir -p "$case_dir/Praxis"
  echo Patientendaten >"$case_dir/Praxis/patients.db"
  echo "" >"$case_dir/Praxis/zrk.exe"
  local before practice
  before=$(guard_snapshot "$folder")
  practice=$(guard_snapshot "$case_dir/Praxis")

  windows_run "$win_installer" -silent "-installPath=$(winpath "$case_dir/Verbindung")"
  expect_code 16 "install through the junction"
  expect_text "ist eine Verknüpfung" "install through the junction"
  windows_run "$win_installer" -silent "-installPath=$(winpath "$case_dir/Praxis")"
  expect_code 16 "install into a practice's folder"
  expect_text "ist nicht leer und enthält keine ZRK-Installation (gefunden: 'patients.db')" "practice's folder"
  windows_run "$win_installer" -silent "-installPath=$(winpath "$case_dir/Neu")\\."
  expect_code 16 "install into a folder ending in a dot segment"
  expect_text "enthält den Abschnitt '.'" "dot segment"
  [ ! -e "$case_dir/Neu" ] || fail "a refused folder was created"
  grep -qF "Schritt 2:" <<<"$out" && fail "a refused run ran steps:"$'\n'"$out"

  wine_service_runs || fail "the suite stopped: $(wine_service_state)"
  [ "$(guard_snapshot "$folder")" = "$before" ] || fail "the installation changed"
  [ "$(guard_snapshot "$case_dir/Praxis")" = "$practice" ] || fail "the practice's folder changed"
  uninstall_suite "$folder" "$config_dir"
}

case_folder_named_with_umlaut_ampersand_and_percent_installs_and_uninstalls() {
  wine_remove_suite
  trap wine_remove_suite EXIT
  local folder="$case_dir/Praxis Müller & Co (Zweigstelle) 100%"
  local config_dir="$case_dir/ProgramData/QUENZ Rechenzentrum AG/QUENZ-Veltrana"
  suite_config_with_free_ports "$case_dir/praxis-config.json" "$folder"
  windows_run "$win_installer" -silent "-configFile=$(winpath "$case_dir/praxis-config.json")"
  expect_code 0 "install"
  expect_installed_suite "$folder" "$config_dir"
  uninstall_suite "$folder" "$config_dir"
}
