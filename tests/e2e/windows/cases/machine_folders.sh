# The machine's folders as Windows defines them, in a Wine prefix of the case's own without the
# harness's folder variables: the installer takes them from the system, and the suite's service,
# started by Wine's service manager (whose services see ProgramData=C:\users\Public), still
# finds its configuration in the machine's program-data folder and opens its ports.

# plain_prefix_remove_suite: the service and the entry gone from the case's prefix, whatever
# state they are in, and its Wine server ended.
plain_prefix_remove_suite() {
  wine_remove_suite
  wineserver -k >/dev/null 2>&1 || true
}

case_service_in_a_plain_prefix_opens_its_ports() {
  export ZRK_WINEPREFIX="$case_dir/wine"
  export WINEPREFIX="$ZRK_WINEPREFIX"
  trap plain_prefix_remove_suite EXIT
  local drive="$ZRK_WINEPREFIX/drive_c"
  local folder="$drive/Program Files/QUENZ Rechenzentrum AG/QUENZ-Veltrana"
  local config_dir="$drive/ProgramData/QUENZ Rechenzentrum AG/QUENZ-Veltrana"
  suite_config_with_free_ports "$case_dir/praxis-config.json" "$folder"
  local port
  port=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["FrontendPort"])' "$case_dir/praxis-config.json")

  code=0
  out=$("$wine" cmd /c "$(winpath "$win_installer")" -silent "-configFile=$(winpath "$case_dir/praxis-config.json")" \
    2>&1 </dev/null | tr -d '\r') || code=$?
  expect_code 0 "silent install in a plain prefix"
  [ -e "$config_dir/zrk_config.json" ] || fail "no configuration in the prefix's C:\\ProgramData"
  [ ! -e "$folder/zrk_config.json" ] || fail "a configuration beside zrk.exe would hide what this case checks"
  wait_for 20 wine_service_runs || fail "sc query QuenzVeltrana: $(wine_service_state)"
  frontend_answers() {
    python3 - "$port" <<'PY'
import sys, urllib.error, urllib.request
try:
    urllib.request.urlopen(f"http://127.0.0.1:{sys.argv[1]}/", timeout=2)
except urllib.error.HTTPError:
    pass  # any answer is an open port
PY
  }
  wait_for 20 frontend_answers ||
    fail "the service opens no port $port; its log: $(cat "$config_dir/zrk_shell.log" 2>/dev/null)"

  code=0
  "$wine" cmd /c "$(winpath "$win_installer")" -silent -uninstall >"$case_dir/uninstall.out" 2>&1 </dev/null || code=$?
  out=$(tr -d '\r' <"$case_dir/uninstall.out")
  expect_code 0 "silent uninstall in a plain prefix"
  wait_for 20 wine_service_gone || fail "the service is still there: $(wine_service_state)"
}
