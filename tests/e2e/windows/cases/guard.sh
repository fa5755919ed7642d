# What an installation refuses under Wine, and a folder whose name holds what the command
# interpreter would read as syntax. Uses the helpers of install.sh (the case's start, the service,
# the entry, the installed layout and the uninstall).

# guard_snapshot <folder>: the folder's files and their contents, to show that nothing changed.
guard_snapshot() { tree_listing "$1"; }

case_junction_as_installation_folder_is_refused() {
  local folder config_dir config
  start_suite_case
  windows_run "$win_installer" -silent "-configFile=$config"
  expect_code 0 "install"
  wait_for 20 wine_service_runs || fail "after the install: $(wine_service_state)"

  # A junction where Wine can make one (cmd's mklink /J); Wine 8 reports success without one.
  "$wine" cmd /c mklink /J "$(winpath "$case_dir/Verbindung")" "$(winpath "$folder")" >/dev/null 2>&1 || true
  mkdir -p "$case_dir/Praxis"
  echo Patientendaten >"$case_dir/Praxis/patients.db"
  echo "" >"$case_dir/Praxis/zrk.exe"
  local before practice
  before=$(guard_snapshot "$folder")
  practice=$(guard_snapshot "$case_dir/Praxis")

  if [ -e "$case_dir/Verbindung/zrk.exe" ]; then
    windows_run "$win_installer" -silent "-installPath=$(winpath "$case_dir/Verbindung")"
    expect_code 16 "install through the junction"
    expect_text "ist eine Verknüpfung" "install through the junction"
  else
    echo "    note: this Wine makes no junctions; the junction refusal is not shown here" >&2
  fi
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
  local folder config_dir config
  start_suite_case "$case_dir/Praxis Müller & Co (Zweigstelle) 100%"
  windows_run "$win_installer" -silent "-configFile=$config"
  expect_code 0 "install"
  local listing
  listing=$(cd "$folder" && ls -A | LC_ALL=C sort | tr '\n' ' ')
  [ "$listing" = "DRX Database GUI KTS WOT integrity.json integrity.json.minisig zrk.exe " ] ||
    fail "installed layout: $listing"
  wait_for 20 wine_service_runs || fail "sc query QuenzVeltrana: $(wine_service_state)"
  # reg prints in the console's code page; the entry's folder is compared from the
  # configuration, which holds it in UTF-8.
  local recorded
  recorded=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["AppInstallPath"])' "$config_dir/zrk_config.json")
  [ "$recorded" = "$(winpath "$folder")" ] || fail "the configuration names another folder: $recorded"
  "$wine" reg query "$wine_entry_key" >/dev/null 2>&1 || fail "no entry in the list of installed programs"

  windows_run_to_file "$case_dir/uninstall.out" "$win_installer" -silent -uninstall
  expect_code 0 "silent uninstall"
  wait_for 20 wine_service_gone || fail "the service is still there: $(wine_service_state)"
  "$wine" reg query "$wine_entry_key" >/dev/null 2>&1 && fail "the entry in the list of installed programs is still there"
  wait_for "$purge_wait" test ! -e "$folder" || fail "the installation folder is still there $purge_wait s after the uninstall"
  [ -e "$config_dir/zrk_config.json" ] || fail "the configuration folder went too"
}
