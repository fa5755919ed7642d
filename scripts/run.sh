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

# A suite installed by an earlier run is uninstalled first, so that its service ends. Its
# purge script removes the installation folder ten seconds later: the new installation waits
# until it has, or the script would remove the new one instead.
if [ -d "$ZRK_HOST_ROOT" ]; then
  "$installer" -silent -uninstall >/dev/null 2>&1 || true
  echo "Waiting for the earlier demo's purge script ..."
  suite="$ProgramFiles/QUENZ Rechenzentrum AG/QUENZ-Veltrana"
  sleep 11
  for _ in $(seq 40); do
    [ -e "$suite" ] || break
    sleep 0.5
  done
fi
rm -rf "$demo"
mkdir -p "$demo"

"$installer" -v
"$installer" -silent
echo
echo "Installed suite in $ProgramFiles:"
find "$ProgramFiles" -maxdepth 3 | sort
echo
# The build's settings name development hosts under .invalid, which no machine resolves: the
# connectivity check after the installation fails on every demo machine, and the failure's
# telemetry cannot be delivered either. A production build passes its own settings file.
echo "Note: this demo build's data-centre hosts lie under .invalid (settings/default.json), so the"
echo "connectivity check above fails on any machine; with a production settings file it reaches them."
echo

# The service runs, but its shell may have found a port of its configuration taken by another
# program: its log says which ports it opened.
shell_log="$ProgramData/QUENZ Rechenzentrum AG/QUENZ-Veltrana/zrk_shell.log"
for _ in $(seq 50); do
  grep -q "läuft als Dienst" "$shell_log" 2>/dev/null && break
  sleep 0.2
done
state=$("$ZRK_HOST_SC" query QuenzVeltrana | grep STATE || echo unknown)
opened=$(grep -c " ist offen" "$shell_log" 2>/dev/null || true)
if [ "${opened:-0}" -eq 0 ]; then state="$state, but its shell could open none of its ports"; fi
echo "Service: $state"
grep -E " ist offen| konnte nicht geöffnet werden|kein TLS-Zertifikat" "$shell_log" 2>/dev/null | sed 's/^/  shell: /' || true
echo
echo "Uninstall it with:"
printf '  ProgramData=%q ProgramFiles=%q ZRK_HOST_ROOT=%q ZRK_HOST_SC=%q \\\n    %q -silent -uninstall\n' \
  "$ProgramData" "$ProgramFiles" "$ZRK_HOST_ROOT" "$ZRK_HOST_SC" "$installer"
if [ "${opened:-0}" -eq 0 ]; then
  echo >&2
  echo "The demo suite is not usable: its shell opened none of its ports (log: $shell_log)." >&2
  echo "Where another program holds them, end it, uninstall the demo (above) and run this job again." >&2
  exit 1
fi
if grep -q " konnte nicht geöffnet werden" "$shell_log"; then
  echo
  echo "Some of the suite's ports are held by another program (see the shell's lines above)."
fi
