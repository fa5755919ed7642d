#!/usr/bin/env bash
# Runs the Windows installer's portable mode under Wine and checks what a user sees: the demo
# shell starts from a temporary folder "zrk-*" without self-update (also when the calling
# environment says zrk_skipupdate=false), and the folder is removed after the shell ended with
# 0; a shell ending with a failure keeps the folder, which the installer names.
#   tests/e2e/portable_wine.sh [path/to/zrk-installer.exe]
# The Wine prefix is the build's own (scripts/windows-wine.sh); its temporary folder is used.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
installer="${1:-$root/build-windows/release/src/main/zrk-installer.exe}"
export LANG=C.UTF-8
wine_run() { "$root/scripts/windows-wine.sh" "$@"; }

work="$(mktemp -d)"
kept=""
cleanup() {
  [ -n "$kept" ] && rm -rf "$kept"
  rm -rf "$work"
}
trap cleanup EXIT
# The demo shell ends as soon as it has started when its stop file exists.
touch "$work/stop"
stop_file="$(wine_run winepath -w "$work/stop" | tr -d '\r')"

fail() { echo "portable mode under Wine: $*" >&2; exit 1; }

# Runs the portable mode with the extra environment "$@"; sets $output, $code and $folder
# (the temporary folder as a Unix path).
portable() {
  code=0
  output="$(env ZRK_SHELL_STOP_FILE="$stop_file" "$@" \
    "$root/scripts/windows-wine.sh" "$installer" -silent -test -portable 2>&1 | tr -d '\r')" || code=$?
  local windows_folder
  windows_folder="$(sed -n "s/^Die ZRK-Dateien befinden sich im Verzeichnis '\(.*\)'$/\1/p" <<<"$output")"
  [ -n "$windows_folder" ] || fail "no temporary folder reported:"$'\n'"$output"
  folder="$(wine_run winepath -u "$windows_folder" | tr -d '\r')"
}

portable zrk_skipupdate=false
[ "$code" -eq 0 ] || fail "ended with $code:"$'\n'"$output"
grep -q "^Selbstaktualisierung: aus$" <<<"$output" || fail "the shell updates itself:"$'\n'"$output"
grep -q "^Portable Modus wurde erfolgreich ausgeführt$" <<<"$output" || fail "no success message:"$'\n'"$output"
[[ "$(basename "$folder")" == zrk-* ]] || fail "temporary folder $folder is not named zrk-*"
[ ! -e "$folder" ] || fail "temporary folder $folder is still there"
echo "portable mode: the shell ran from $(basename "$folder") without self-update; the folder is gone"

portable ZRK_SHELL_EXIT_STATUS=5
kept="$folder"
[ "$code" -eq 16 ] || fail "a failing shell ended the installer with $code, expected 16:"$'\n'"$output"
[ -e "$folder/zrk_config.json" ] || fail "the temporary folder $folder was not kept"
grep -q "Die ZRK-Dateien bleiben zur Untersuchung im Verzeichnis" <<<"$output" || fail "the kept folder is not named:"$'\n'"$output"
grep -q "das QUENZ-Veltrana konnte nicht gestartet werden: Exit-Status 5" <<<"$output" || fail "no failure message:"$'\n'"$output"
echo "portable mode: a shell ending with 5 ends the installer with 16 and keeps $(basename "$folder")"
