# What deployment tools rely on, under Wine: the package-manager manifest's switches install
# the suite into a folder with a blank and an umlaut, the entry in Wine's registry is the one
# the manifest names, and every run leaves its record beside the installer log, matching its
# schema. Uses the helpers of install.sh.

# deploy_entry_value <name>: a value of the installed-programs entry in UTF-8 (reg prints in the
# console's code page, 850).
deploy_entry_value() { wine_entry_value "$1" | iconv -f CP850 -t UTF-8; }

deploy_config_dir() { echo "$case_dir/ProgramData/QUENZ Rechenzentrum AG/QUENZ-Veltrana"; }

# deploy_record_field <field>: one field of the run's record, as JSON text.
deploy_record_field() {
  python3 -c 'import json, sys; print(json.dumps(json.load(open(sys.argv[1], encoding="utf-8"))[sys.argv[2]], ensure_ascii=False))' \
    "$(deploy_config_dir)/zrk_installer_result.json" "$1"
}

# deploy_expect_record <label> <mode> <exit code> <failed step as JSON>: the record of the last
# run, checked against its schema by ajv.
deploy_expect_record() {
  local label="$1" record
  record="$(deploy_config_dir)/zrk_installer_result.json"
  [ -s "$record" ] || fail "$label: no run record"
  cp "$record" "$case_dir/$label.json"
  local report
  report=$(node "$root/tests/node/validate_schema.js" draft-07 "$root/build/node/node_modules" \
    "$root/src/installer/zrk_installer_result.schema.json" "$case_dir/$label.json")
  [ "$report" = $'schema: ok\n'"$label.json: valid" ] || fail "$label: $report"
  [ "$(deploy_record_field mode)" = "\"$2\"" ] || fail "$label: mode $(deploy_record_field mode)"
  [ "$(deploy_record_field exitCode)" = "$3" ] || fail "$label: exitCode $(deploy_record_field exitCode)"
  [ "$(deploy_record_field failedStep)" = "$4" ] || fail "$label: failedStep $(deploy_record_field failedStep)"
}

case_deploy_manifest_switches_install_the_entry_it_names() {
  [ -d "$root/build/node/node_modules/ajv" ] || fail "ajv is missing: run scripts/install-deps.sh --tests"
  wine_remove_suite
  trap wine_remove_suite EXIT
  "$host_payload_tool" manifest --installer "$win_installer" --url https://download.quenz.invalid/zrk-installer.exe \
    --out "$case_dir/manifests" >/dev/null
  local manifest
  mapfile -t manifest < <(python3 - "$case_dir/manifests/QUENZ.Veltrana.installer.yaml" <<'PY'
import sys, yaml
m = yaml.safe_load(open(sys.argv[1], encoding="utf-8"))
entry = m["AppsAndFeaturesEntries"][0]
for value in (m["InstallerSwitches"]["Silent"], m["InstallerSwitches"]["InstallLocation"],
              entry["DisplayName"], entry["Publisher"], entry["DisplayVersion"]):
    print(value)
PY
  )
  [ "${#manifest[@]}" -eq 5 ] || fail "manifest: ${manifest[*]}"

  # A command line the parser refuses, and a folder of other data, are recorded too.
  windows_run "$win_installer" -silent -bogus
  expect_code 2 "a malformed command line"
  deploy_expect_record bad-option unknown 2 null
  mkdir -p "$case_dir/Praxisdaten" && echo data >"$case_dir/Praxisdaten/patients.db"
  suite_config_with_free_ports "$case_dir/praxis-config.json" "$case_dir/ProgramFiles/QUENZ Rechenzentrum AG/QUENZ-Veltrana"
  local config
  config=$(winpath "$case_dir/praxis-config.json")
  windows_run "$win_installer" -silent "-configFile=$config" "-installPath=$(winpath "$case_dir/Praxisdaten")"
  expect_code 16 "a folder of other data"
  deploy_expect_record foreign-folder install 16 '{"name": "Vorbereitung der Installation", "code": 16}'
  [ "$(cat "$case_dir/Praxisdaten/patients.db")" = data ] || fail "the practice's file changed"

  # The command line as the package manager passes it: the installer, the silent switch and
  # the location switch with its token replaced, read by Windows' own parsing (cmd runs it
  # from a batch file, as written; cmd reads batch files in the console's code page, 850).
  local folder="$case_dir/ProgramFiles/Praxis Übung/ZRK Suite"
  local location="${manifest[1]/<INSTALLPATH>/$(winpath "$folder")}"
  {
    echo "@echo off"
    echo "set \"ProgramData=$(winpath "$case_dir/ProgramData")\""
    echo "set \"ProgramFiles=$(winpath "$case_dir/ProgramFiles")\""
    echo "set \"ProgramW6432=$(winpath "$case_dir/ProgramFiles")\""
    echo "set \"ZRK_HOST_ROOT=$(winpath "$case_dir/host-root")\""
    echo "\"$(winpath "$win_installer")\" ${manifest[0]} $location -configFile=$config"
  } | sed 's/$/\r/' | iconv -f UTF-8 -t CP850 >"$case_dir/winget-install.bat"
  code=0
  out=$("$wine" cmd /c "$(winpath "$case_dir/winget-install.bat")" 2>&1 </dev/null | tr -d '\r') || code=$?
  expect_code 0 "the manifest's switches"
  [ -e "$folder/zrk.exe" ] || fail "nothing in $folder:"$'\n'"$out"
  deploy_expect_record install install 0 null
  [ "$(deploy_record_field installPath)" = "\"$(winpath "$folder" | sed 's/\\/\\\\/g')\"" ] ||
    fail "installPath $(deploy_record_field installPath)"

  [ "$(deploy_entry_value DisplayName)" = "${manifest[2]}" ] || fail "DisplayName: $(deploy_entry_value DisplayName)"
  [ "$(deploy_entry_value Publisher)" = "${manifest[3]}" ] || fail "Publisher: $(deploy_entry_value Publisher)"
  [ "$(deploy_entry_value DisplayVersion)" = "${manifest[4]}" ] || fail "DisplayVersion: $(deploy_entry_value DisplayVersion)"
  local exe
  exe=$(winpath "$folder/zrk.exe")
  [ "$(deploy_entry_value InstallLocation)" = "$(winpath "$folder")" ] ||
    fail "InstallLocation: $(deploy_entry_value InstallLocation)"
  [ "$(deploy_entry_value UninstallString)" = "\"$exe\" -uninstall" ] ||
    fail "UninstallString: $(deploy_entry_value UninstallString)"
  [ "$(deploy_entry_value QuietUninstallString)" = "\"$exe\" -uninstall -silent" ] ||
    fail "QuietUninstallString: $(deploy_entry_value QuietUninstallString)"

  uninstall_suite "$folder" "$(deploy_config_dir)"
  deploy_expect_record uninstall uninstall 0 null
}
