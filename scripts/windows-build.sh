#!/usr/bin/env bash
# Builds the Windows flavour without running anything under Wine: the cross toolchain and the
# static libraries first when they are missing (scripts/windows-deps.sh), then the windows
# preset, or only the named targets:
#   scripts/windows-build.sh                  # everything: installer, tools, unit tests
#   scripts/windows-build.sh zrk-installer    # build-windows/release/src/main/zrk-installer.exe
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/windows-deps.sh
scripts/build.sh windows "$@"
