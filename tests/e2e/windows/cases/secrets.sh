# No secret of the Windows build reaches its console, a file it writes, the registry or a
# telemetry item, in any mode: the Windows installer runs -v, -h, a bad option, extract (also
# at log level 5), portable, a failed installation reported to telemetry, an installation
# ordering a certificate, an installation over it and the uninstallation, all against the
# host's stand-in (certificate backend, port question and telemetry ingestion); then
# everything they wrote is searched for the build's credentials and each run's secrets.
# The host build's tests/e2e/secrets_test.cpp does the same for the host build; both take the
# secrets from tests/e2e/secret_list.cpp (here through the Windows build's zrk-secret-list).
#
# Uses standin_start and free_ports_config (certificate.sh) and wine_remove_suite,
# wine_service_name and wine_entry_key (install.sh).

# secrets_run <name> <args...>: runs the Windows installer in the case's folders (its
# temporary folder included) from $case_dir/work; the console goes to console/<name>.out
# (a file: the uninstallation's purge script keeps the installer's output open) and to $out,
# the exit code to $code. Extra environment comes from the caller's (Wine hands it on).
secrets_run() {
  local name="$1" temp
  shift
  temp=$(winpath "$case_dir/temp")
  windows_setup=(set "TEMP=$temp&&" set "TMP=$temp&&")
  pushd "$case_dir/work" >/dev/null
  windows_run_to_file "$case_dir/console/$name.out" "$win_installer" "$@"
  popd >/dev/null
  windows_setup=()
}

# secrets_export_registry <run>: what the installation wrote into the registry, the service's
# settings (its environment among them) and the entry in the list of installed programs, as
# `reg export` writes them (UTF-16LE), into registry/<run>-service.reg and <run>-entry.reg.
# Both keys must exist.
secrets_export_registry() {
  local name key
  for name in service entry; do
    key="$wine_entry_key"
    [ "$name" = entry ] || key="HKLM\\SYSTEM\\CurrentControlSet\\Services\\$wine_service_name"
    "$wine" reg export "$key" "$(winpath "$case_dir/registry/$1-$name.reg")" /y >/dev/null 2>&1 ||
      fail "reg export \"$key\" failed after the installation ($1)"
  done
}

# secrets_files <folder...>: the files below the folders that the scans search (NUL-separated),
# that is all but those meant to hold a secret: the seed files, the configuration's certificate
# folder $config_dir/zrkcerts and the opened key file $key_file (the caller's variables).
secrets_files() {
  find "$@" -type f ! -name seed.file ! -path "$config_dir/zrkcerts/*" ! -path "$key_file" -print0
}

case_no_mode_shows_or_writes_a_secret() {
  local config_dir="$case_dir/ProgramData/QUENZ Rechenzentrum AG/QUENZ-Veltrana"
  local folder="$case_dir/ProgramFiles/QUENZ Rechenzentrum AG/QUENZ-Veltrana"
  local secret_list="$win_build/tests/e2e/zrk-secret-list.exe"
  [ -e "$secret_list" ] || fail "$secret_list is missing (build the windows preset)"
  mkdir -p "$case_dir/work" "$case_dir/temp" "$case_dir/console" "$case_dir/registry"
  touch "$case_dir/stop"
  # A folder with foreign content is never emptied: that installation fails and reports itself.
  mkdir -p "$case_dir/foreign"
  echo "not the suite's" >"$case_dir/foreign/notes.txt"
  # Files that anything started here writes into the Wine prefix are scanned too.
  touch "$case_dir/started"
  wine_remove_suite
  standin_start
  trap 'wine_remove_suite; kill "$standin_pid" 2>/dev/null || true' EXIT
  free_ports_config "$case_dir/ports.json"
  local ports
  ports=$(winpath "$case_dir/ports.json")

  secrets_run version -v
  secrets_run help -h
  secrets_run malformed -nosuchoption
  secrets_run extract -silent -test "-extract=$(winpath "$case_dir/work/out")"
  expect_text "Das ZRK wurde erfolgreich extrahiert" "extract"
  secrets_run extract-detailed -silent -test "-env=ZRK_LogLevel=5;ZRK_UseVRIXDevBackend=true" \
    "-extract=$(winpath "$case_dir/work/out-2")"
  expect_code 0 "extract with the most detailed logging"
  # The demo shell ends as soon as it has started when its stop file exists.
  ZRK_SHELL_STOP_FILE=$(winpath "$case_dir/stop") secrets_run portable -silent -test -portable
  expect_text "Portable Modus wurde erfolgreich ausgeführt" "portable"
  secrets_run failed-install -silent "-installPath=$(winpath "$case_dir/foreign")"
  expect_text "Der Installationsordner wird nicht geleert" "failed installation"
  secrets_run install-cert -silent -cert "-configFile=$ports"
  expect_text "ZRK-Zertifikat installieren war erfolgreich" "installation ordering a certificate"
  secrets_export_registry cert
  # The certificate's private key, opened by the Windows build's own reader.
  local key_file="$case_dir/work/opened-certificate.pem"
  local container="$config_dir/zrkcerts/zrk_certificate.zrkc"
  [ -s "$container" ] || fail "no certificate was stored"
  windows_run "$win_build/tools/zrk-identity/zrk-identity.exe" open --config "$(winpath "$config_dir")" \
    --reader zrkcert --pem-out "$(winpath "$key_file")" "$(winpath "$container")"
  expect_code 0 "zrk-identity open"
  secrets_run install -silent "-configFile=$ports"
  expect_text "Das ZRK wurde erfolgreich installiert" "installation"
  secrets_export_registry plain

  # The secrets the runs made: each seed (in its own file only), the activation keys sent to
  # the backend and the ordered certificate's private key (in the certificate folder and the
  # opened key file only). The seed files, the certificate folder and the opened key file are
  # the files meant to hold them, and the only ones the scans leave out.
  local roots=("$case_dir/ProgramData" "$case_dir/ProgramFiles" "$case_dir/host-root" "$case_dir/temp"
    "$case_dir/work" "$case_dir/console")
  local seed_args=()
  local seed
  while IFS= read -r -d '' seed; do
    seed_args+=(--seed "$(winpath "$seed")")
  done < <(find "${roots[@]}" -type f -name seed.file -print0)
  [ "${#seed_args[@]}" -gt 0 ] || fail "no run created a seed"
  code=0
  "$wine" "$(winpath "$secret_list")" "${seed_args[@]}" --certificate-pem "$(winpath "$key_file")" \
    >"$case_dir/secrets.txt" 2>"$case_dir/secrets.err" || code=$?
  [ "$code" -eq 0 ] || fail "zrk-secret-list: $(cat "$case_dir/secrets.err")"
  secrets_scan_script >"$case_dir/scan.py"

  # The installation folder now: the uninstallation's purge script removes it a few seconds
  # after the uninstallation ended.
  curl -sf "$standin_control/received" >"$case_dir/received.json" || fail "the stand-in's record cannot be read"
  secrets_files "$folder" >"$case_dir/installed-files"
  python3 "$case_dir/scan.py" "$case_dir/secrets.txt" "$case_dir/received.json" "$case_dir/installed-files" ||
    fail "a secret was found in the installation (above)"

  secrets_run uninstall -silent -uninstall
  expect_text "Die Deinstallation des ZRKs war erfolgreich." "uninstallation"

  # Everything else, with the installation folder's remains, the registry exports and the
  # telemetry items.
  curl -sf "$standin_control/received" >"$case_dir/received.json" || fail "the stand-in's record cannot be read"
  { secrets_files "${roots[@]}"
    find "${ZRK_WINEPREFIX:-$root/build-windows/wine}/drive_c" -type f -newer "$case_dir/started" -print0
  } >"$case_dir/files"
  python3 "$case_dir/scan.py" "$case_dir/secrets.txt" "$case_dir/received.json" "$case_dir/files" \
    "$case_dir/registry" ||
    fail "a secret was found, or a secret the runs should have made is missing (above)"
}

# The scanner: scan.py SECRETS RECEIVED FILES [REGISTRY]. SECRETS is zrk-secret-list's output,
# RECEIVED the stand-in's record (the activation keys it received and, with REGISTRY, the
# telemetry items to scan), FILES a NUL-separated list of files to scan, REGISTRY a folder of
# `reg export` files to scan. Ends with 1 when a secret is found, or when the record holds no
# activation key or (with REGISTRY) no report of the failed installation, or an export no value.
secrets_scan_script() {
  cat <<'PY'
import json, pathlib, re, sys

secrets = []  # (what, bytes)
for line in open(sys.argv[1], encoding="utf-8"):
    value, name = line.rstrip("\r\n").split("\t", 1)
    secrets.append((name, bytes.fromhex(value)))
received = json.load(open(sys.argv[2], encoding="utf-8"))
orders = [r for r in received if r["role"] == "certificateBackend" and r["path"] == "/zrk/certificate/order"]
keys = [json.loads(r["body"])["activation_key"] for r in orders]
problems = []
if not keys:
    problems.append("no run ordered a certificate")
secrets += [("activation key", key.encode()) for key in keys]

# A secret that is text is also looked for in UTF-16 (little and big endian).
needles = []
for name, value in secrets:
    forms = [value]
    try:
        text = value.decode("utf-8")
        forms += [text.encode("utf-16-le"), text.encode("utf-16-be")]
    except UnicodeDecodeError:
        pass
    needles.append((name, forms))

def found_in(data):
    return sorted({name for name, forms in needles if any(form in data for form in forms)})

def check(what, data):
    found = found_in(data)
    if found:
        problems.append(f"{what}: {', '.join(found)}")

# Every file the runs left behind (the console outputs among them).
paths = [p for p in open(sys.argv[3], "rb").read().split(b"\0") if p]
for path in paths:
    try:
        data = pathlib.Path(path.decode()).read_bytes()
    except FileNotFoundError:
        continue  # removed by the purge script meanwhile (and scanned before the uninstallation)
    check(path.decode(), data)

# The registry exports, decoded: UTF-16LE text with escaped strings and hex(N): byte lists
# (a REG_MULTI_SZ such as the service's environment is UTF-16LE inside).
def registry_values(text):
    text = re.sub(r"\\\r?\n\s*", "", text)  # continuation lines
    for line in text.splitlines():
        yield line.encode("utf-8")
        match = re.match(r'^(?:"(?:[^"\\]|\\.)*"|@)=(hex(?:\([0-9a-f]+\))?):(.*)$', line)
        if match:
            data = bytes(int(b, 16) for b in match.group(2).split(",") if b.strip())
            yield data
            yield data.decode("utf-16-le", errors="replace").encode("utf-8")
        else:
            yield line.replace('\\"', '"').replace("\\\\", "\\").encode("utf-8")

full = len(sys.argv) > 4
exports = sorted(pathlib.Path(sys.argv[4]).glob("*.reg")) if full else []
for export in exports:
    text = export.read_bytes().decode("utf-16")
    if "ImagePath" not in text and "DisplayName" not in text:
        problems.append(f"{export.name}: the export holds no value")
    for value in registry_values(text):
        check(f"registry export {export.name}", value)

# Every telemetry item; the instrumentation key belongs in the envelope's "iKey" and, without
# its dashes, in the envelope's "name" only.
items = []
for request in received if full else []:
    if request["role"] != "ingestion":
        continue
    body = request["body"].strip()
    batch = json.loads(body) if body.startswith("[") else [json.loads(l) for l in body.splitlines() if l.strip()]
    items += batch
def reports_the_failed_installation(item):
    exceptions = item.get("data", {}).get("baseData", {}).get("exceptions", [])
    return any("Vorbereitung der Installation ist mit Exit Code 16 fehlgeschlagen" in e.get("message", "") for e in exceptions)
if full and not any(reports_the_failed_installation(item) for item in items):
    problems.append("the failed installation sent no telemetry item")
for index, item in enumerate(items):
    event = item.get("data", {}).get("baseData", {}).get("name", "")
    item.pop("iKey", None)
    item.pop("name", None)
    check(f"telemetry item {index} ({event})", json.dumps(item, ensure_ascii=False, separators=(",", ":")).encode("utf-8"))

scanned = f"{len(paths)} files, {len(exports)} registry exports and {len(items)} telemetry items" if full else \
    f"{len(paths)} files of the installation folder"
print(f"    scanned {scanned} for {len(secrets)} secrets", file=sys.stderr)
for problem in problems:
    print("    " + problem, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
}
