#!/usr/bin/env bash
# Builds the Windows executables (installer, tools, unit tests) with mingw-w64, runs the unit
# tests under Wine, checks the executable's resources and runs the end-to-end tests of the
# Windows installer under Wine against the host build (tests/e2e/windows/wine_e2e.sh):
#   scripts/windows-test.sh
# The first run installs the cross toolchain and builds the static libraries into
# build-windows/deps (scripts/windows-deps.sh); later runs reuse them. ZRK_WINDOWS_SKIP_BUILD=1
# tests the build as it is (CI builds it just before, and builds from it beside the tests).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
started=$SECONDS
# Wine and the tests need a UTF-8 locale, whatever the caller's environment holds.
export LANG=C.UTF-8
unset LC_ALL

# The host build the end-to-end cases compare with and talk to needs the test packages.
scripts/install-deps.sh --tests
[ "${ZRK_WINDOWS_SKIP_BUILD:-}" = 1 ] || scripts/windows-build.sh

export WINEPREFIX="${ZRK_WINEPREFIX:-$root/build-windows/wine}"
# The Wine server outlives the test processes; end it however this script ends.
trap '[ -z "${unit_tests:-}" ] || kill "$unit_tests" 2>/dev/null || true; wineserver -k >/dev/null 2>&1 || true' EXIT

# The host programs the cases run beside the Windows build: the installer for the reference
# tree, the payload tool and the operator's stand-in (built or brought up to date here, so
# that this script works on its own in a fresh clone).
host_build="$root/build/debug"
scripts/build.sh debug zrk-installer zrk-payload zrk-standin
windows_installer="$root/build-windows/release/src/main/zrk-installer.exe"

# The unit tests and the end-to-end cases mostly wait on Wine's process starts and services:
# they run side by side, the cases in ZRK_WINE_E2E_JOBS workers (4 here), each in a Wine prefix
# of its own. The unit tests' output follows the cases'.
echo "== Windows unit tests (Wine), beside the installer's end-to-end tests =="
unit_log="$root/build-windows/unit-tests.log"
ctest --preset windows >"$unit_log" 2>&1 &
unit_tests=$!
echo "== Windows installer end-to-end tests (Wine) =="
cases_status=0
ZRK_WINE_E2E_JOBS="${ZRK_WINE_E2E_JOBS:-4}" ZRK_HOST_BUILD="$host_build" tests/e2e/windows/wine_e2e.sh || cases_status=$?
unit_status=0
wait "$unit_tests" || unit_status=$?
echo "== Windows unit tests (Wine): output =="
cat "$unit_log"
[ "$cases_status" -eq 0 ] || { echo "the end-to-end cases under Wine failed" >&2; exit "$cases_status"; }
[ "$unit_status" -eq 0 ] || { echo "the unit tests under Wine failed (the output above)" >&2; exit "$unit_status"; }

# The version record and the manifest inside the executable, against the build settings.
scripts/check-windows-resources.py "$windows_installer" "$root/settings/default.json"

echo "Windows build and tests took $((SECONDS - started)) s"
