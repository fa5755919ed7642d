# Installing, replacing and uninstalling the demo suite with the Windows installer under Wine:
# Wine's own service control manager, registry, sc, cmd and ping do the Windows parts. The
# service and the registry entry live in the Wine prefix, so the case removes leftovers of an
# earlier run before it starts and uninstalls again however it ends.

wine_service_name=QuenzVeltrana
wine_entry_key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\QUENZ Veltrana'

# Removes the service and the entry from the Wine prefix, whatever state they are in.
wine_remove_suite() {
  "$wine" sc stop "$wine_service_name" >/dev/null 2>&1 || true
  "$wine" sc delete "$wine_service_name" >/dev/null 2>&1 || true
  "$wine" reg delete "$wine_entry_key" /f >/dev/null 2>&1 || true
}

wine_service_state() { "$wine" sc query "$wine_service_name" 2>/dev/null | tr -d '\r' | grep STATE || true; }
wine_service_runs() { wine_service_state | grep -q RUNNING; }
wine_service_gone() { [ -z "$(wine_service_state)" ]; }

# wine_entry_value <name>: the REG_SZ value of the entry in the list of installed programs.
wine_entry_value() {
  local answer attempt
  # reg always prints the value or an error: no output at all is a start that Wine dropped
  # (now and then on a loaded machine), and the query is asked again.
  for attempt in 1 2 3; do
    answer=$("$wine" reg query "$wine_entry_key" /v "$1" 2>&1 | tr -d '\r') || true
    [ -z "$answer" ] || break
  done
  sed -n "s/^ *$1 *REG_SZ *//p" <<<"$answer"
}

# The longest wait for a purge: the script's pause of 10 s, then cmd deleting a thousand files
# one by one, which under Wine on a loaded machine (the cases run side by side) takes long.
purge_wait=120

# wait_for <seconds> <command...>: true once the command succeeds within the time.
wait_for() {
  local until=$((SECONDS + $1))
  shift
  while [ "$SECONDS" -lt "$until" ]; do
    "$@" && return 0
    sleep 0.5
  done
  return 1
}

# suite_config_with_free_ports <file> <installation folder>: a configuration naming the folder
# and free loopback ports for everything it names.
suite_config_with_free_ports() {
  python3 - "$(winpath "$2")" "$1" <<'PY'
import json, socket, sys
held = [socket.socket() for _ in range(7)]
for s in held:
    s.bind(("127.0.0.1", 0))
ports = [s.getsockname()[1] for s in held]
modules = ["KTS", "DRX", "WOT", "GUI"]
config = {"AppInstallPath": sys.argv[1], "FrontendPort": ports[0], "FrontendTLSPort": ports[1],
          "BackendPort": ports[2],
          "ServiceMetaInfos": [{"Name": m, "Port": ports[3 + i], "ExecutableName": "QuenzRZ.ZRK.%s.Service" % m,
                                "Path": m} for i, m in enumerate(modules)]}
open(sys.argv[2], "w").write(json.dumps(config))
PY
}

# start_suite_case [<installation folder>]: a case's start from a Wine prefix without the suite
# (removed again however the case ends). Sets the case's folder (the default installation
# folder unless named), config_dir, and config: the Windows path of a configuration naming the
# folder and free loopback ports.
start_suite_case() {
  wine_remove_suite
  # A service of an earlier case that was still stopping is only marked for deletion.
  wait_for 30 wine_service_gone || true
  trap wine_remove_suite EXIT
  folder="${1:-$case_dir/ProgramFiles/QUENZ Rechenzentrum AG/QUENZ-Veltrana}"
  config_dir="$case_dir/ProgramData/QUENZ Rechenzentrum AG/QUENZ-Veltrana"
  suite_config_with_free_ports "$case_dir/praxis-config.json" "$folder"
  config=$(winpath "$case_dir/praxis-config.json")
}

# expect_installed_suite <installation folder> <configuration folder>: the suite's files, the
# configuration folder's files, the service running and the entry in the list of installed
# programs.
expect_installed_suite() {
  local folder="$1" config_dir="$2"
  local listing
  listing=$(cd "$folder" && ls -A | LC_ALL=C sort | tr '\n' ' ')
  [ "$listing" = "DRX Database GUI KTS WOT integrity.json integrity.json.minisig zrk.exe " ] ||
    fail "installed layout: $listing"
  for file in zrk_config.json zrk_config.schema.json zrk_installer.log Update/zrk.exe.tar; do
    [ -e "$config_dir/$file" ] || fail "$file is missing in the configuration folder"
  done
  wait_for 20 wine_service_runs || fail "sc query QuenzVeltrana: $(wine_service_state)"
  local exe
  exe=$(winpath "$folder/zrk.exe")
  [ "$(wine_entry_value DisplayName)" = "QUENZ-Veltrana" ] || fail "DisplayName: $(wine_entry_value DisplayName)"
  [ "$(wine_entry_value Publisher)" = "QUENZ Rechenzentrum GmbH" ] || fail "Publisher"
  [ "$(wine_entry_value DisplayIcon)" = "$exe" ] || fail "DisplayIcon: $(wine_entry_value DisplayIcon)"
  [ "$(wine_entry_value UninstallString)" = "\"$exe\" -uninstall" ] ||
    fail "UninstallString: $(wine_entry_value UninstallString)"
  [ "$(wine_entry_value InstallDate)" = "$(date +%Y%m%d)" ] || fail "InstallDate: $(wine_entry_value InstallDate)"
  [ -n "$(wine_entry_value URLInfoAbout)" ] && [ -n "$(wine_entry_value Contact)" ] || fail "URLInfoAbout, Contact"
}

# uninstall_suite <installation folder> <configuration folder>: a silent uninstall removes the
# service and the entry at once, the folder after the purge script's pause, and keeps the
# configuration.
uninstall_suite() {
  local folder="$1" config_dir="$2"
  windows_run_to_file "$case_dir/uninstall.out" "$win_installer" -silent -uninstall
  expect_code 0 "silent uninstall"
  expect_text "Die Deinstallation des ZRKs war erfolgreich." "uninstall"
  [ ! -e "$folder" ] || fail "the folder was not renamed for the purge"
  compgen -G "$folder.zrk-purge-*" >/dev/null || fail "no folder renamed for the purge beside $folder"
  wine_service_gone || fail "the service is still there: $(wine_service_state)"
  "$wine" reg query "$wine_entry_key" >/dev/null 2>&1 && fail "the entry in the list of installed programs is still there"
  wait_for "$purge_wait" test ! -e "$(dirname "$folder")" ||
    fail "the installation folder is still there $purge_wait s after the uninstall:"$'\n'"$(find "$(dirname "$folder")" -maxdepth 1)"$'\n'"the uninstallation printed:"$'\n'"$out"
  [ -e "$config_dir/zrk_config.json" ] || fail "the configuration folder went too"
}

case_silent_install_replace_and_uninstall() {
  local folder config_dir config
  start_suite_case

  windows_run "$win_installer" -silent "-configFile=$config"
  expect_code 0 "fresh silent install"
  expect_text "Installationsmodus: Neuinstallation" "fresh install"
  expect_text "Schritt 11: ZRK-Dienst installieren war erfolgreich" "fresh install"
  grep -qF "Schritt 12:" <<<"$out" && fail "a fresh install has 11 steps:"$'\n'"$out"
  expect_installed_suite "$folder" "$config_dir"

  # Over the running suite: the service is stopped and removed first.
  windows_run "$win_installer" -silent "-configFile=$config"
  expect_code 0 "second silent install"
  expect_text "Installationsmodus: Überschreiben der bestehenden Installation" "second install"
  expect_text "Schritt 2: ZRK-Dienst stoppen war erfolgreich" "second install"
  expect_text "Schritt 3: ZRK-Dienst deinstallieren war erfolgreich" "second install"
  expect_text "Schritt 13: ZRK-Dienst installieren war erfolgreich" "second install"
  wait_for 20 wine_service_runs || fail "after the second install: $(wine_service_state)"

  uninstall_suite "$folder" "$config_dir"
}

# The names a run of the installer makes for itself beside or inside the suite's folders.
own_leftovers() {
  find "$case_dir/ProgramFiles" "$case_dir/ProgramData" \( -name '*.zrk-staging' -o -name '*.zrk-part' \
    -o -name '*.zrk-previous' -o -name '*.zrk-discard' -o -name zrk_rollback.json \) 2>/dev/null || true
}

# suite_state <installation folder> <configuration folder>: the suite's files, the updater's
# files and the configuration, one line each, for comparing a restored suite with the earlier.
suite_state() {
  tree_listing "$1"
  tree_listing "$2/Update"
  sha256sum "$2/zrk_config.json" "$2/zrk_config.schema.json" | cut -d' ' -f1
}

# refused_installer <output exe>: the Windows installer carrying the demo payload's members
# repacked and signed anew with the development key, with one byte of the fourth component
# archive ("KTS.tar") changed, so that only its own signature (402) can notice.
refused_installer() {
  local members="$case_dir/refused-members"
  rm -rf "$members"
  mkdir -p "$members"
  tar -xzf "$win_payload" -C "$members"
  local size
  size=$(stat -c %s "$members/KTS.tar")
  printf 'Z' | dd of="$members/KTS.tar" bs=1 seek=$((size / 2)) conv=notrunc status=none
  (cd "$members" && tar --format=ustar --owner=0 --group=0 -cf - -- * | gzip -1 >"$case_dir/refused.tar.gz")
  "$host_payload_tool" sign --key "$root/settings/dev-keys/minisign-dev-prod.key" \
    --out "$case_dir/refused.tar.gz.minisig" "$case_dir/refused.tar.gz" >/dev/null
  cp "$win_unembedded" "$1"
  "$host_payload_tool" embed "$1" "$case_dir/refused.tar.gz" "$case_dir/refused.tar.gz.minisig" >/dev/null
}

case_replace_whose_fourth_component_is_refused_puts_the_earlier_suite_back_running() {
  local folder config_dir config
  start_suite_case
  windows_run "$win_installer" -silent "-configFile=$config"
  expect_code 0 "fresh silent install"
  expect_installed_suite "$folder" "$config_dir"
  suite_state "$folder" "$config_dir" >"$case_dir/earlier.txt"

  refused_installer "$case_dir/zrk-refused.exe"
  windows_run "$case_dir/zrk-refused.exe" -silent "-configFile=$config"
  expect_code 16 "the replacement with a refused component"
  expect_text "Assets entpacken und validieren war nicht erfolgreich: konnte die Signatur der Datei" "refused replacement"
  expect_text "Installation ist mit Exit Code 16 fehlgeschlagen" "refused replacement"
  expect_text "Die vorherige Installation wurde wiederhergestellt und läuft wieder." "refused replacement"
  expect_installed_suite "$folder" "$config_dir"
  diff -u "$case_dir/earlier.txt" <(suite_state "$folder" "$config_dir") >"$case_dir/state.diff" ||
    fail "the restored suite differs from the earlier one:"$'\n'"$(head -n 40 "$case_dir/state.diff")"
  [ -z "$(own_leftovers)" ] || fail "left behind: $(own_leftovers)"

  uninstall_suite "$folder" "$config_dir"
}
