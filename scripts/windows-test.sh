#!/usr/bin/env bash
# Builds the Windows executables (installer, tools, unit tests) with mingw-w64 and runs the
# unit tests under Wine, then smoke-runs the Windows installer against the host build:
#   scripts/windows-test.sh
# The first run installs the cross toolchain and builds the static libraries into
# build-windows/deps (scripts/windows-deps.sh); later runs reuse them.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
started=$SECONDS

scripts/windows-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows

export WINEPREFIX="${ZRK_WINEPREFIX:-$root/build-windows/wine}"
# The Wine server outlives the test processes; end it however this script ends.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

echo "== Windows unit tests (Wine) =="
ctest --preset windows

echo "== Windows installer smoke test (Wine) =="
host_installer="${ZRK_HOST_INSTALLER:-$root/build/debug/src/main/zrk-installer}"
if [ ! -x "$host_installer" ]; then
  cmake --preset debug >/dev/null
  cmake --build --preset debug --target zrk-installer
fi
windows_installer="$root/build-windows/release/src/main/zrk-installer.exe"
wine_run() { scripts/windows-wine.sh "$windows_installer" "$@"; }

# The version block is the same text on both; Windows ends its lines with CR LF.
expected=$("$host_installer" -v)
actual=$(wine_run -v | tr -d '\r')
if [ "$expected" != "$actual" ]; then
  echo "zrk-installer.exe -v differs from the host's:" >&2
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  exit 1
fi
echo "-v: the version block matches the host's"

code=0
wine_run -h >/dev/null 2>&1 || code=$?
if [ "$code" -ne 0 ]; then
  echo "zrk-installer.exe -h ended with $code, expected 0" >&2
  exit 1
fi
echo "-h: exit code 0"

code=0
usage=$(wine_run --gibt-es-nicht 2>&1 >/dev/null) || code=$?
if [ "$code" -ne 2 ] || [ -z "$usage" ]; then
  echo "zrk-installer.exe with an unknown option ended with $code (expected 2 and a usage text)" >&2
  exit 1
fi
echo "unknown option: exit code 2 with the usage text"

# The version record and the manifest inside the executable, against the build settings.
python3 - "$windows_installer" "$root/settings/default.json" <<'PY'
import json, struct, sys
exe = open(sys.argv[1], "rb").read()
settings = json.load(open(sys.argv[2], encoding="utf-8"))

def fail(text):
    sys.exit("zrk-installer.exe: " + text)

fixed = exe.find(b"\xbd\x04\xef\xfe")  # VS_FIXEDFILEINFO signature
if fixed < 0:
    fail("no version record")
_, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", exe, fixed)
numbers = lambda ms, ls: ".".join(str(n) for n in (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF))

def string_value(key):
    start = exe.find((key + "\0").encode("utf-16-le"))
    if start < 0:
        fail("version record has no " + key)
    at = start + 2 * (len(key) + 1)
    while exe[at:at + 2] == b"\0\0":
        at += 2
    end = at
    while exe[end:end + 2] != b"\0\0":
        end += 2
    return exe[at:end].decode("utf-16-le")

file_version = settings["installerVersion"] + ".0"
checks = {
    "file version (numbers)": (numbers(file_ms, file_ls), file_version),
    "FileVersion": (string_value("FileVersion"), file_version),
    "ProductVersion": (string_value("ProductVersion"), settings["zrkVersion"]),
}
for name, (got, want) in checks.items():
    if got != want:
        fail(f"{name} is {got!r}, expected {want!r}")
if b'level="asInvoker"' not in exe:
    fail("the manifest asking for no elevation is missing")
print(f"resources: file version {file_version}, product version {settings['zrkVersion']}, asInvoker manifest")
PY

echo "Windows build and tests took $((SECONDS - started)) s"
