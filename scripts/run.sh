#!/usr/bin/env bash
# Sets up the machine, builds the release preset and runs the main job of the installer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh release
installer=build/release/src/main/zrk-installer
"$installer" -v
# The usage text goes to standard error; the help request itself ends with 0.
"$installer" -h
