# Leftover states under Wine, with Wine's own service control manager, registry and cmd: each
# row makes a state from a complete installation, then one silent installation must end with a
# complete installation, or one uninstallation with service and entry gone and the folders
# purged. Beside the table: an installation right after an uninstallation is not what the
# purge deletes, a folder whose name holds the characters cmd treats specially is purged, and
# a service of the suite's name that starts another program is left alone.
# Uses the helpers of install.sh (wine_remove_suite, wine_service_state, wine_service_runs,
# wine_service_gone, wait_for, suite_config_with_free_ports, expect_installed_suite).

# The purge's pause of the test flavour, in seconds.
states_pause=2

# states_run <output file> <installer options...>: the Windows installer with the short pause.
states_run() {
  local file="$1"
  shift
  windows_setup=(set "ZRK_TEST_PURGE_DELAY=$states_pause&&")
  windows_run_to_file "$file" "$win_installer" "$@"
  windows_setup=()
}

states_setup() {
  wine_remove_suite
  trap wine_remove_suite EXIT
  states_folder="${1:-$case_dir/ProgramFiles/QUENZ Rechenzentrum AG/QUENZ-Veltrana}"
  states_config_dir="$case_dir/ProgramData/QUENZ Rechenzentrum AG/QUENZ-Veltrana"
  suite_config_with_free_ports "$case_dir/praxis-config.json" "$states_folder"
}

states_install() {
  states_run "$case_dir/install.out" -silent "-configFile=$(winpath "$case_dir/praxis-config.json")"
}

states_complete_installation() {
  wine_remove_suite
  rm -rf "$(dirname "$states_folder")" "$states_config_dir"
  states_install
  expect_code 0 "the complete installation"
  wait_for 20 wine_service_runs || fail "the complete installation: $(wine_service_state)"
}

# Nothing of the installation is left once the purge has run: no folder, no purge name, no
# set-aside copy beside it.
states_nothing_left() { ! compgen -G "$states_folder*" >/dev/null; }

states_expect_uninstalled() {
  expect_code 0 "$1: uninstall"
  wait_for 20 wine_service_gone || fail "$1: the service is still there: $(wine_service_state)"
  "$wine" reg query "$wine_entry_key" >/dev/null 2>&1 && fail "$1: the entry is still there"
  wait_for $((states_pause + purge_wait)) states_nothing_left || fail "$1: left after the purge: $(compgen -G "$states_folder*")"
  [ ! -e "$states_config_dir/Payload.zrk-staging" ] || fail "$1: the staging folder of the payload stays"
  if [ "${2:-}" = kept ]; then
    [ -e "$states_config_dir/zrk_config.json" ] || fail "$1: the configuration went too"
  fi
}

states_stop_service() { "$wine" sc stop "$wine_service_name" >/dev/null 2>&1; wait_for 20 states_service_stopped; }
states_service_stopped() { wine_service_state | grep -q STOPPED; }
states_remove_service() { states_stop_service; "$wine" sc delete "$wine_service_name" >/dev/null 2>&1; wait_for 20 wine_service_gone; }
states_remove_entry() { "$wine" reg delete "$wine_entry_key" /f >/dev/null 2>&1; }
# Running and marked for deletion: Wine's manager removes it once it has stopped.
states_mark_for_deletion() { "$wine" sc delete "$wine_service_name" >/dev/null 2>&1; wine_service_runs; }
states_half_unpacked() {
  rm -rf "$states_folder/GUI" "$states_folder/KTS" "$states_folder/integrity.json" "$states_folder/integrity.json.minisig"
  echo "half an archive" >"$states_folder/GUI.tar"
}
states_set_aside() { cp -a "$states_folder" "$states_folder.zrk-previous"; }
# What an installation killed while unpacking leaves of its pass over the payload.
states_payload_staging() {
  mkdir -p "$states_config_dir/Payload.zrk-staging/KTS.tar.zrk-staging/KTS"
  echo half >"$states_config_dir/Payload.zrk-staging/KTS.tar.zrk-staging/KTS/x.dll.zrk-part"
}

# The rows: "<name>|<commands that make the state>|<install: yes or no>", in two tables that
# run side by side: leftovers of the service and the entry, and of the folders.
states_service_rows=(
  "a complete installation|true|yes"
  "service stopped|states_stop_service|yes"
  "service running and marked for deletion|states_mark_for_deletion|yes"
  "entry without service|states_remove_service|yes"
  "service without entry|states_remove_entry|yes"
  "service stopped, without entry|states_stop_service; states_remove_entry|yes"
)
states_folder_rows=(
  "installation folder gone|rm -rf \"\$states_folder\"|yes"
  "folder half unpacked, neither service nor entry|states_remove_service; states_remove_entry; states_half_unpacked|yes"
  "configuration gone|rm -f \"\$states_config_dir/zrk_config.json\"|yes"
  "a staging folder a killed run left in the configuration folder|states_payload_staging|yes"
  "an earlier installation set aside beside the folder|states_set_aside|no"
)

# states_table <rows...>: for each row, an installation over the state (where the row says
# so) and an uninstallation from it.
states_table() {
  states_setup
  local row name make install
  for row in "$@"; do
    IFS='|' read -r name make install <<<"$row"
    if [ "$install" = yes ]; then
      states_complete_installation
      eval "$make" || fail "$name: the state could not be made"
      states_install
      expect_code 0 "$name: install"
      expect_installed_suite "$states_folder" "$states_config_dir"
      local info
      info=$(wine_entry_value DisplayIcon)
      [ "$info" = "$(winpath "$states_folder/zrk.exe")" ] || fail "$name: the entry names $info"
      [ ! -e "$states_config_dir/Payload.zrk-staging" ] || fail "$name: the staging folder of the payload stays"
    fi
    states_complete_installation
    eval "$make" || fail "$name: the state could not be made"
    local config=gone
    [ -e "$states_config_dir/zrk_config.json" ] && config=kept
    states_run "$case_dir/uninstall.out" -silent -uninstall
    states_expect_uninstalled "$name" "$config"
  done
}

case_states_one_run_from_every_service_leftover_ends_correct() { states_table "${states_service_rows[@]}"; }
case_states_one_run_from_every_folder_leftover_ends_correct() { states_table "${states_folder_rows[@]}"; }

# The purge deletes only what the uninstallation renamed: an installation into the same folder
# started at once, or during the pause, is whole after the purge has run.
case_states_an_installation_after_an_uninstallation_is_never_purged() {
  states_setup
  local after
  for after in 0 1; do
    states_complete_installation
    states_run "$case_dir/uninstall.out" -silent -uninstall
    expect_code 0 "uninstall"
    sleep "$after"
    states_install
    expect_code 0 "the installation $after s after the uninstallation"
    sleep $((states_pause + 5))
    expect_installed_suite "$states_folder" "$states_config_dir"
  done
}

# Names with the characters cmd reads as commands or variables, and letters beyond ASCII: the
# installation goes in, the uninstallation's purge deletes exactly it.
case_states_a_folder_with_special_characters_is_purged() {
  local name
  for name in 'Praxis & Co (Ärzte) ^x' 'ZRK 100% %PATH%' 'Hi!OS! ü'; do
    states_setup "$case_dir/ProgramFiles/$name/QUENZ-Veltrana"
    mkdir -p "$case_dir/ProgramFiles/$name/Praxisdaten"
    echo "Termine" >"$case_dir/ProgramFiles/$name/Praxisdaten/termine.txt"
    states_install
    expect_code 0 "install into '$name'"
    # reg prints the entry's values in another code page; the files and the service tell.
    [ -e "$states_folder/zrk.exe" ] && [ -e "$states_folder/integrity.json" ] || fail "'$name': not installed"
    wait_for 20 wine_service_runs || fail "'$name': $(wine_service_state)"
    states_run "$case_dir/uninstall.out" -silent -uninstall
    states_expect_uninstalled "'$name'" kept
    [ "$(cat "$case_dir/ProgramFiles/$name/Praxisdaten/termine.txt")" = "Termine" ] || fail "'$name': the practice's file went"
    rm -rf "$case_dir/ProgramFiles/$name" "$states_config_dir"
  done
}

# A service of the suite's name that starts another program, without the entry: neither run
# touches it or the folder; both end with 16 and say why.
case_states_a_service_of_another_program_is_left_alone() {
  states_setup
  states_complete_installation
  states_remove_service
  states_remove_entry
  mkdir -p "$case_dir/Fremd"
  cp "$states_folder/zrk.exe" "$case_dir/Fremd/zrk.exe"
  "$wine" sc create "$wine_service_name" binPath= "$(winpath "$case_dir/Fremd/zrk.exe")" >/dev/null 2>&1 ||
    fail "the other program's service could not be created"
  local before
  before=$(tree_listing "$states_folder")
  states_install
  expect_code 16 "install"
  expect_text "Der Dienst QuenzVeltrana gehört nicht zu dieser ZRK-Installation: er startet '$(winpath "$case_dir/Fremd/zrk.exe")'" "install"
  states_run "$case_dir/uninstall.out" -silent -uninstall
  expect_code 16 "uninstall"
  expect_text "Der Dienst QuenzVeltrana gehört nicht zu dieser ZRK-Installation" "uninstall"
  sleep $((states_pause + 2))
  [ "$(tree_listing "$states_folder")" = "$before" ] || fail "the installation folder changed"
  [ -n "$(wine_service_state)" ] || fail "the other program's service went"
}

# An sc that cannot be started: the service's state cannot be read, so neither run changes
# anything; both end with 16 and say why. (The prefix's sc.exe is moved aside for the runs.)
case_states_an_unreadable_service_state_changes_nothing() {
  states_setup
  states_system32="${ZRK_WINEPREFIX:-$root/build-windows/wine}/drive_c/windows/system32"
  trap 'wine_remove_suite; [ -e "$states_system32/sc.exe.zrk-states" ] && mv -f "$states_system32/sc.exe.zrk-states" "$states_system32/sc.exe"' EXIT
  states_complete_installation
  local before
  before=$(tree_listing "$states_folder")
  mv "$states_system32/sc.exe" "$states_system32/sc.exe.zrk-states"
  states_install
  expect_code 16 "install"
  expect_text "Der Zustand des Dienstes QuenzVeltrana konnte nicht festgestellt werden: sc query: start " "install"
  states_run "$case_dir/uninstall.out" -silent -uninstall
  expect_code 16 "uninstall"
  expect_text "Der Zustand des Dienstes QuenzVeltrana konnte nicht festgestellt werden" "uninstall"
  mv -f "$states_system32/sc.exe.zrk-states" "$states_system32/sc.exe"
  sleep $((states_pause + 2))
  [ "$(tree_listing "$states_folder")" = "$before" ] || fail "the installation folder changed"
  wine_service_runs || fail "the service: $(wine_service_state)"
  "$wine" reg query "$wine_entry_key" >/dev/null 2>&1 || fail "the entry went"
}
