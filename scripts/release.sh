#!/usr/bin/env bash
# The release artefact in one command: the production Windows installer (test flavour off),
# built with the given settings, stripped, with the given signed payload embedded, signed with
# Authenticode when a certificate and key are given, verified, and its SHA-256 beside it.
#
#   scripts/release.sh --settings <settings.json> --payload <payload.tar.gz>
#                      [--signature <payload.tar.gz.minisig>] [--out <folder>] [--host]
#                      [--cert <cert.pem> --key <key.pem> [--ca <ca.pem>] [--timestamp-url <url>]]
#                      [--url <download URL of the shipped installer>]
#
# Writes to <folder> (default dist/): zrk-installer.exe (unsigned) and, with --cert and --key,
# zrk-installer-signed.exe, each with "<file>.sha256"; --host adds the host build's installer
# "zrk-installer" made from the same settings and payload; --url adds the package manager's
# manifest of the shipped installer (the signed one when signed) in <folder>/manifest, written by
# the payload tool built from the same settings. The development settings
# (settings/default.json, its keys or hosts under .invalid) are refused.
#
# The build's only date is SOURCE_DATE_EPOCH (default: the time of the checked-out commit), so
# the same commit, settings and payload give the same bytes in any clone at any time; the
# signature's signing time is that date too, unless a time-stamp server gives it.
# JOBS sets the build's parallel jobs (default 6).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export LANG=C.UTF-8
unset LC_ALL

usage() {
  sed -n '6,9p' "$0" | sed 's/^# //' >&2
  exit 2
}
die() {
  echo "release: $*" >&2
  exit 1
}
absolute() { (cd "$(dirname "$1")" && echo "$PWD/$(basename "$1")"); }

settings="" payload="" signature="" out="$root/dist" host=0 cert="" key="" ca="" tsa="" url=""
while [ $# -gt 0 ]; do
  case "$1" in
    --settings) settings=$2; shift 2 ;;
    --payload) payload=$2; shift 2 ;;
    --signature) signature=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --host) host=1; shift ;;
    --cert) cert=$2; shift 2 ;;
    --key) key=$2; shift 2 ;;
    --ca) ca=$2; shift 2 ;;
    --timestamp-url) tsa=$2; shift 2 ;;
    --url) url=$2; shift 2 ;;
    *) usage ;;
  esac
done
[ -n "$settings" ] && [ -n "$payload" ] || usage
[ -n "$signature" ] || signature="$payload.minisig"
for file in "$settings" "$payload" "$signature" ${cert:+"$cert"} ${key:+"$key"} ${ca:+"$ca"}; do
  [ -f "$file" ] || die "$file does not exist"
done
if { [ -n "$cert" ] && [ -z "$key" ]; } || { [ -z "$cert" ] && [ -n "$key" ]; }; then
  die "--cert and --key go together"
fi
settings=$(absolute "$settings")
payload=$(absolute "$payload")
signature=$(absolute "$signature")
mkdir -p "$out"
out=$(absolute "$out")

# A production build never carries the development settings or anything made for them.
python3 - "$settings" "$root/settings/default.json" "$root/settings/dev-keys/minisign-dev-prod.pub" <<'PY'
import json, sys
given = json.load(open(sys.argv[1], encoding="utf-8"))
development = json.load(open(sys.argv[2], encoding="utf-8"))
dev_key = open(sys.argv[3], encoding="utf-8").read().split()[-1]
problems = []
if given == development:
    problems.append("it is the development settings file")
if dev_key in given.get("minisignPublicKeyProd", ""):
    problems.append("its production minisign key is the development key")
for name in ("dataCentreSignaturePublicKey", "dataCentreEncryptionPublicKey"):
    if given.get(name) == development.get(name):
        problems.append(f"its {name} is the development key")
hosts = dict(given.get("hosts", {}))
for name in ("dnsZone", "dnsOverHttpsResolver"):
    hosts[name] = given.get(name, "")
development_hosts = sorted(name for name, host in hosts.items() if host.endswith(".invalid"))
if development_hosts:
    problems.append("its hosts lie under .invalid (" + ", ".join(development_hosts) + ")")
if problems:
    sys.exit("release: refused, these are development settings: " + "; ".join(problems))
PY

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct) || die "no commit to take the date from; set SOURCE_DATE_EPOCH"
fi
export SOURCE_DATE_EPOCH
jobs=${JOBS:-6}
production_options=(-DCMAKE_BUILD_TYPE=Release -DZRK_TEST_FLAVOUR=OFF -DZRK_BUILD_TESTS=OFF -DZRK_STRIP=ON
  "-DZRK_SETTINGS_FILE=$settings" "-DZRK_PAYLOAD_FILE=$payload" "-DZRK_PAYLOAD_SIGNATURE=$signature")

# Every check runs the installer on folders of its own, never on this machine's.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# check_payload <extract folder> <command...>: the installer verifies and unpacks its payload.
check_payload() {
  local folder=$1
  shift
  "$@" -silent -test "-extract=$folder" >"$work/extract.log" 2>&1 ||
    die "the payload does not extract: $(tail -5 "$work/extract.log")"
}

# --- Windows ---------------------------------------------------------------------------------
[ -f "$root/build-windows/deps/prefix/lib/libssl.a" ] || "$root/scripts/windows-deps.sh"
build="$root/build-windows/production"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
  "${production_options[@]}" >"$work/configure.log" || die "configure failed: $(tail -20 "$work/configure.log")"
cmake --build "$build" --target zrk-installer -j "$jobs"
exe="$out/zrk-installer.exe"
cp "$build/src/main/zrk-installer.exe" "$exe"

objdump=x86_64-w64-mingw32-objdump
if "$objdump" -h "$build/src/main/zrk-installer-unembedded.exe" | grep -q ' \.debug'; then
  die "the executable still carries debug sections"
fi
# Only DLLs that every Windows has: the C runtime and everything else are linked in.
system_dlls=(advapi32.dll bcrypt.dll crypt32.dll dnsapi.dll gdi32.dll iphlpapi.dll kernel32.dll msvcrt.dll
  ncrypt.dll normaliz.dll ntdll.dll ole32.dll oleaut32.dll rpcrt4.dll secur32.dll shell32.dll shlwapi.dll
  user32.dll userenv.dll version.dll wininet.dll wintrust.dll wldap32.dll ws2_32.dll)
imports=$("$objdump" -p "$exe" | awk '/DLL Name:/ {print tolower($3)}' | sort -u)
for dll in $imports; do
  [[ " ${system_dlls[*]} " == *" $dll "* ]] || die "the executable imports $dll, which is no Windows system DLL"
done
"$root/scripts/check-windows-resources.py" "$exe" "$settings"

export ZRK_WINEPREFIX="$build/wine"
wine_run() { "$root/scripts/windows-wine.sh" "$@"; }
windows_folder="Z:${work//\//\\}\\windows"
check_payload_windows() {
  rm -rf "$work/windows"
  check_payload "$windows_folder" wine_run "$1"
  [ -f "$work/windows/index.json" ] || die "the Windows extraction holds no index.json"
}
check_payload_windows "$exe"

(cd "$out" && sha256sum zrk-installer.exe >zrk-installer.exe.sha256)
echo "release: $exe ($(stat -c %s "$exe") bytes, image $(stat -c %s "$build/src/main/zrk-installer-unembedded.exe") bytes)"

if [ -n "$cert" ]; then
  signed="$out/zrk-installer-signed.exe"
  rm -f "$signed"
  when=(-time "$SOURCE_DATE_EPOCH")
  [ -z "$tsa" ] || when=(-t "$tsa")
  osslsigncode sign -certs "$cert" -key "$key" -n "ZRK-Installer" -h sha256 "${when[@]}" \
    -in "$exe" -out "$signed" >"$work/sign.log" 2>&1 || die "osslsigncode sign failed: $(cat "$work/sign.log")"
  osslsigncode verify -CAfile "${ca:-$cert}" -in "$signed" >"$work/verify.log" 2>&1 ||
    die "the signature does not verify: $(cat "$work/verify.log")"
  check_payload_windows "$signed"
  (cd "$out" && sha256sum zrk-installer-signed.exe >zrk-installer-signed.exe.sha256)
  echo "release: $signed (signature verified)"
fi
wineserver -k >/dev/null 2>&1 || true

# --- host ------------------------------------------------------------------------------------
build="$root/build/production"
if [ "$host" = 1 ] || [ -n "$url" ]; then
  cmake -S "$root" -B "$build" -G Ninja "${production_options[@]}" >"$work/configure.log" ||
    die "configure failed: $(tail -20 "$work/configure.log")"
fi
if [ -n "$url" ]; then
  # The manifest describes the file that is shipped, so it comes after the signing.
  cmake --build "$build" --target zrk-payload -j "$jobs"
  shipped="$exe"
  [ -z "$cert" ] || shipped="$signed"
  rm -rf "$out/manifest"
  "$build/tools/payload/zrk-payload" manifest --installer "$shipped" --url "$url" --out "$out/manifest" ||
    die "the manifest could not be written"
  echo "release: $out/manifest (for $(basename "$shipped"))"
fi
if [ "$host" = 1 ]; then
  cmake --build "$build" --target zrk-installer -j "$jobs"
  cp "$build/src/main/zrk-installer" "$out/zrk-installer"
  ProgramData="$work/ProgramData" ProgramFiles="$work/ProgramFiles" ZRK_HOST_ROOT="$work/host" TMPDIR="$work" \
    check_payload "$work/host-extract" "$out/zrk-installer"
  [ -f "$work/host-extract/index.json" ] || die "the host extraction holds no index.json"
  (cd "$out" && sha256sum zrk-installer >zrk-installer.sha256)
  echo "release: $out/zrk-installer ($(stat -c %s "$out/zrk-installer") bytes)"
fi
