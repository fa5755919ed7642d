#!/usr/bin/env bash
# The cross build's test emulator (cmake/toolchain-mingw64.cmake): runs a test executable under
# Wine like scripts/windows-wine.sh, with its output going through a file that is shown as it
# grows. Under Wine a killed child's headless conhost.exe, and the Wine server it keeps alive,
# can outlive the test holding the output handles it inherited; on a pipe to ctest that would
# keep the test running until its time limit. This script ends with the executable instead.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
output=$(mktemp "${TMPDIR:-/tmp}/zrk-wine-test.XXXXXX")
trap 'rm -f "$output"' EXIT
# A job in the background reads /dev/null unless given its input explicitly.
exec {input}<&0
"$here/windows-wine.sh" "$@" <&"$input" >"$output" 2>&1 &
program=$!
tail -n +1 -s 0.2 --pid="$program" -f "$output"
wait "$program"
