#!/usr/bin/env bash
# Runs a Windows executable under Wine, headless, in a Wine prefix inside the build folder
# (never the user's ~/.wine). The cross build uses it as its test emulator:
#   scripts/windows-wine.sh build-windows/debug/src/platform/zrk_platform_tests.exe
# ZRK_WINEPREFIX overrides the prefix folder.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${ZRK_WINEPREFIX:-$root/build-windows/wine}"
export WINEDEBUG=-all
# No Mono, no Gecko, no desktop menu entries: nothing to download or show.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win64
# Wine turns the UTF-8 arguments and file names into UTF-16 after the locale: without a UTF-8
# one, non-ASCII names break (an empty environment has no LANG).
export LANG=C.UTF-8
unset LC_ALL
unset DISPLAY WAYLAND_DISPLAY

# The first run creates the prefix; parallel test runs wait for it under a lock.
if [ ! -f "$WINEPREFIX/.zrk-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/.zrk-ready" ]; then
    wine wineboot --init >/dev/null 2>&1 || true
    wineserver --wait || true
    touch "$WINEPREFIX/.zrk-ready"
  fi
  flock -u 9
  exec 9>&-
fi

exec wine "$@"
