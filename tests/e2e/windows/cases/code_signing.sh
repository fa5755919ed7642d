# A code-signed installer (Authenticode, osslsigncode) keeps working, and the signature
# covers the payload: a changed payload byte fails both the signature check and the run.

# sign_installer <out>: a copy of the installer signed with a test certificate made now.
sign_installer() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=ZRK Test Code Signing" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$case_dir/key.pem" -out "$case_dir/cert.pem" \
    >/dev/null 2>&1 || fail "openssl could not make the test certificate"
  osslsigncode sign -certs "$case_dir/cert.pem" -key "$case_dir/key.pem" -n "ZRK-Installer" \
    -in "$win_installer" -out "$1" >"$case_dir/sign.log" 2>&1 ||
    fail "osslsigncode sign failed: $(cat "$case_dir/sign.log")"
}

verify_signature() { osslsigncode verify -CAfile "$case_dir/cert.pem" -in "$1" >"$case_dir/verify.log" 2>&1; }

case_signed_installer_verifies_and_extracts_the_host_tree() {
  local signed="$case_dir/zrk-installer-signed.exe"
  sign_installer "$signed"
  verify_signature "$signed" || fail "osslsigncode verify failed: $(cat "$case_dir/verify.log")"
  windows_run "$signed" -silent -test "-extract=$(winpath "$case_dir/extract")"
  expect_code 0 "-extract of the signed installer"
  expect_host_tree "$case_dir/extract"
}

case_signed_installer_with_a_changed_payload_fails_both_checks() {
  local signed="$case_dir/zrk-installer-signed.exe"
  sign_installer "$signed"
  # The payload is the first embedded file, right after the program image.
  local at=$(( $(stat -c %s "$win_unembedded") + 5000 ))
  python3 - "$signed" "$at" <<'PY'
import sys
path, at = sys.argv[1], int(sys.argv[2])
with open(path, "r+b") as f:
    f.seek(at)
    byte = f.read(1)
    f.seek(at)
    f.write(bytes([byte[0] ^ 0x01]))
PY
  if verify_signature "$signed"; then fail "osslsigncode verify passed a changed payload"; fi
  windows_run "$signed" -silent -test "-extract=$(winpath "$case_dir/extract")"
  expect_code 16 "-extract of a changed payload"
  expect_text "Schritt 1: Signatur der Payload-Datei prüfen war nicht erfolgreich" "-extract of a changed payload"
  [ ! -e "$case_dir/extract/index.json" ] || fail "the changed payload was unpacked"
}
