#!/usr/bin/env bash
# Builds the Windows executables (installer, tools, unit tests) with mingw-w64, runs the unit
# tests under Wine, checks the executable's resources and runs the end-to-end tests of the
# Windows installer under Wine against the host build (tests/e2e/windows/wine_e2e.sh):
#   scripts/windows-test.sh
# The first run installs the cross toolchain and builds the static libraries into
# build-windows/deps (scripts/windows-deps.sh); later runs reuse them.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
started=$SECONDS
# Wine and the tests need a UTF-8 locale, whatever the caller's environment holds.
export LANG=C.UTF-8
unset LC_ALL

# The host build the end-to-end cases compare with and talk to needs the test packages.
scripts/install-deps.sh --tests
scripts/windows-build.sh

export WINEPREFIX="${ZRK_WINEPREFIX:-$root/build-windows/wine}"
# The Wine server outlives the test processes; end it however this script ends.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

echo "== Windows unit tests (Wine) =="
ctest --preset windows

echo "== Windows installer end-to-end tests (Wine) =="
# The host programs the cases run beside the Windows build: the installer for the reference
# tree, the payload tool and the operator's stand-in (built or brought up to date here, so
# that this script works on its own in a fresh clone).
host_build="$root/build/debug"
scripts/build.sh debug zrk-installer zrk-payload zrk-standin
windows_installer="$root/build-windows/release/src/main/zrk-installer.exe"
ZRK_HOST_BUILD="$host_build" tests/e2e/windows/wine_e2e.sh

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
for marker, what in ((b'level="asInvoker"', "asking for no elevation"),
                     (b"<longPathAware", "declaring long-path awareness")):
    if marker not in exe:
        fail(f"the manifest {what} is missing")
print(f"resources: file version {file_version}, product version {settings['zrkVersion']}, asInvoker and longPathAware manifest")
PY

echo "Windows build and tests took $((SECONDS - started)) s"
