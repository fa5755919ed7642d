#!/usr/bin/env bash
# Sets up the machine with the build and test tools, builds the debug preset and runs the
# whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
scripts/build.sh debug
ctest --preset debug
