# An installation with -cert of the Windows installer against the stand-in of the operator's
# services running on the host (the host debug build's zrk-standin): the certificate is
# ordered, stored and reported, and the checks after the installation reach the demo suite.

# standin_start: runs the stand-in for this case; sets $standin_control and points the
# Windows installer at it (ZRK_STANDIN_ENDPOINTS, which Wine hands on to Windows processes).
standin_start() {
  local standin="$host_build/tools/zrk-standin/zrk-standin"
  [ -x "$standin" ] || fail "$standin is missing (build the debug preset)"
  "$standin" --state-dir "$case_dir/standin" >"$case_dir/standin.out" 2>&1 &
  standin_pid=$!
  local waited=0
  until [ -s "$case_dir/standin/endpoints.json" ]; do
    sleep 0.1
    waited=$((waited + 1))
    [ "$waited" -lt 100 ] || fail "the stand-in did not start: $(cat "$case_dir/standin.out")"
  done
  standin_control=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["control"])' \
    "$case_dir/standin/endpoints.json")
  export ZRK_STANDIN_ENDPOINTS
  ZRK_STANDIN_ENDPOINTS=$(winpath "$case_dir/standin/endpoints.json")
}

# free_ports_config <file>: a configuration whose frontend, TLS, backend and module ports are
# all free loopback ports.
free_ports_config() {
  python3 - "$1" <<'PY'
import json, random, socket, sys
def free(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False
for _ in range(200):
    base = random.randrange(30000, 60000)
    if all(free(base + d) for d in (0, 1, 2, 12, 22, 32, 42)):
        json.dump({"FrontendPort": base, "FrontendTLSPort": base + 1, "BackendPort": base + 2}, open(sys.argv[1], "w"))
        sys.exit(0)
sys.exit("no free block of loopback ports")
PY
}

case_install_with_cert_against_the_host_standin() {
  standin_start
  trap 'windows_run "$win_installer" -silent -uninstall >/dev/null 2>&1 || true; kill "$standin_pid" 2>/dev/null || true' EXIT
  free_ports_config "$case_dir/ports.json"

  windows_run "$win_installer" -silent -cert "-configFile=$(winpath "$case_dir/ports.json")"
  local install_out="$out"
  expect_code 0 "-silent -cert"
  expect_text "Schritt 11: ZRK-Zertifikat installieren war erfolgreich" "-silent -cert"
  expect_text "Das ZRK wurde erfolgreich installiert" "-silent -cert"
  # The checks after the installation ran (their outcome is the next case's).
  expect_text "Der Link zur Infoseite: http://localhost:" "-silent -cert"

  local config_dir
  config_dir=$(find "$case_dir/ProgramData" -name zrk_config.json -printf '%h\n' | head -n 1)
  [ -n "$config_dir" ] || fail "no configuration folder below ProgramData"
  local container="$config_dir/zrkcerts/zrk_certificate.zrkc"
  [ -s "$container" ] || fail "no certificate container in $config_dir/zrkcerts"
  [ -s "$config_dir/zrkcerts/zrk_standin_root.pem" ] || fail "no root certificate stored"

  # The Windows build's own reader opens the stored container; openssl reads the leaf.
  windows_run "$win_build/tools/zrk-identity/zrk-identity.exe" instance-id --config "$(winpath "$config_dir")"
  expect_code 0 "zrk-identity instance-id"
  local instance_id
  instance_id=$(head -n 1 <<<"$out")
  windows_run "$win_build/tools/zrk-identity/zrk-identity.exe" open --config "$(winpath "$config_dir")" \
    --reader zrkcert --pem-out "$(winpath "$case_dir/leaf.pem")" "$(winpath "$container")"
  expect_code 0 "zrk-identity open"
  local subject fingerprint
  subject=$(openssl x509 -in "$case_dir/leaf.pem" -noout -subject)
  [ "$subject" = "subject=CN = $instance_id" ] || fail "the leaf names \"$subject\", not the instance $instance_id"
  fingerprint=$(openssl x509 -in "$case_dir/leaf.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')

  # What the backend received: the report with success and that fingerprint; neither key
  # appears in the console output or the installer's log.
  printf '%s' "$install_out" >"$case_dir/install.out"
  curl -sf "$standin_control/received?role=certificateBackend" >"$case_dir/received.json"
  python3 - "$case_dir/received.json" "$fingerprint" "$instance_id" "$config_dir" <<PY || fail "the backend's record does not match"
import json, pathlib, sys
received = json.load(open(sys.argv[1]))
orders = [r for r in received if r["path"] == "/zrk/certificate/order"]
reports = [json.loads(r["body"]) for r in received if r["path"] == "/zrk/certificate/status"]
assert len(orders) == 1 and len(reports) == 1, received
report = reports[0]
assert report["success"] is True and report["zrk_certificate_fingerprint"] == sys.argv[2], report
assert report["instance_id"] == sys.argv[3], report
secrets = [orders[0]["headers"]["Ocp-Apim-Subscription-Key"], json.loads(orders[0]["body"])["activation_key"]]
output = pathlib.Path(sys.argv[1]).with_name("install.out").read_text(encoding="utf-8", errors="replace")
logs = [p.read_text(encoding="utf-8", errors="replace") for p in pathlib.Path(sys.argv[4]).glob("*.log*")]
for secret in secrets:
    assert secret and secret not in output, "a key reached the console"
    assert all(secret not in log for log in logs), "a key reached a log file"
PY
}

case_post_install_checks_reach_the_demo_suite() {
  standin_start
  trap 'windows_run "$win_installer" -silent -uninstall >/dev/null 2>&1 || true; kill "$standin_pid" 2>/dev/null || true' EXIT
  free_ports_config "$case_dir/ports.json"
  windows_run "$win_installer" -silent "-configFile=$(winpath "$case_dir/ports.json")"
  expect_code 0 "-silent"
  expect_text "Alle ZRK Endpunkte sind erreichbar" "-silent"
}
