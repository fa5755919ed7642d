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

echo "Windows build and tests took $((SECONDS - started)) s"
