#!/usr/bin/env bash
# Sets up the machine with what building and running the installer needs, builds the release
# installer (preset "installer": no tests) with the host's stand-in of "sc", and runs the main
# job: its version block, then a silent installation of the embedded demo suite, which runs
# as the service "QuenzVeltrana" of the host's stand-in service manager afterwards.
# The suite's folders (ProgramData, ProgramFiles and the host stand-ins of the registry and
# the service manager) are kept below build/demo, so the job leaves the rest of the machine
# alone; the job prints the command that uninstalls the suite again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh installer zrk-installer zrk-sc
installer="$PWD/build/installer/src/main/zrk-installer"
demo="$PWD/build/demo"
export ProgramData="$demo/ProgramData" ProgramFiles="$demo/ProgramFiles" ZRK_HOST_ROOT="$demo/host"
# The host's "sc" is built beside the installer.
export ZRK_HOST_SC="$PWD/build/installer/src/main/zrk-sc"

# A suite installed by an earlier run is uninstalled first, so that its service ends.
if [ -d "$ZRK_HOST_ROOT" ]; then
  "$installer" -silent -uninstall >/dev/null 2>&1 || true
fi
rm -rf "$demo"
mkdir -p "$demo"

"$installer" -v
"$installer" -silent
echo
echo "Installed suite in $ProgramFiles:"
find "$ProgramFiles" -maxdepth 3 | sort
echo "Service: $("$ZRK_HOST_SC" query QuenzVeltrana | grep STATE || echo unknown)"
echo
echo "Uninstall it with:"
printf '  ProgramData=%q ProgramFiles=%q ZRK_HOST_ROOT=%q ZRK_HOST_SC=%q \\\n    %q -silent -uninstall\n' \
  "$ProgramData" "$ProgramFiles" "$ZRK_HOST_ROOT" "$ZRK_HOST_SC" "$installer"
