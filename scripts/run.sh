#!/usr/bin/env bash
# Sets up the machine with what building and running the installer needs, builds the release
# installer (preset "installer": no tests) and runs the main job: its version block, then the
# extraction of the embedded demo suite into build/demo/extract.
# The suite's folders (ProgramData, ProgramFiles and the host stand-in's registry) are kept
# below build/demo, so the job leaves the rest of the machine alone.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh installer zrk-installer
installer="$PWD/build/installer/src/main/zrk-installer"
demo="$PWD/build/demo"
rm -rf "$demo"
mkdir -p "$demo"
export ProgramData="$demo/ProgramData" ProgramFiles="$demo/ProgramFiles" ZRK_HOST_ROOT="$demo/host"

"$installer" -v
"$installer" -silent -test -extract="$demo/extract"
echo "Extracted suite:"
find "$demo/extract" -maxdepth 1 | sort
