#!/usr/bin/env bash
# Installs what the project needs on a Debian 12 machine:
#   scripts/install-deps.sh           building and running the installer (scripts/run.sh)
#   scripts/install-deps.sh --tests   that, plus the tools the tests and benchmarks run
#                                     (scripts/test.sh): GoogleTest, the peers minisign, GNU
#                                     tar, gzip, igzip, openssl, dnsmasq, expect, PyYAML and
#                                     Application Insights' Python SDK, the local HTTP test
#                                     server library, GNU time, clang-19, Node.js with npm,
#                                     and the npm packages pinned in tests/node/package-lock.json
# Debian packages come through apt-get (as root, or with sudo) without their Recommends, and
# no system service: the tests start their own dnsmasq, so only its program (dnsmasq-base) is
# installed. npm packages go into the project's own build/node folder, never globally. A step
# that failed is tried again by the next run.
set -euo pipefail
repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

with_tests=false
case "${1:-}" in
  "") ;;
  --tests) with_tests=true ;;
  *) echo "usage: scripts/install-deps.sh [--tests]" >&2; exit 2 ;;
esac

packages=(
  build-essential cmake ninja-build pkg-config ca-certificates
  libssl-dev libcurl4-openssl-dev zlib1g-dev libisal-dev nlohmann-json3-dev libfmt-dev
)
# The payload tool writes the package-manager manifests (YAML) with yaml-cpp.
packages+=(libyaml-cpp-dev)
# The build's one date is the checked-out commit's time (cmake/reproducible.cmake): without git
# it would be the time of the build, and no two builds would be alike.
packages+=(git)
if $with_tests; then
  packages+=(libgtest-dev libgmock-dev googletest libcpp-httplib-dev)
  # The real peers the tests and benchmarks compare with.
  packages+=(minisign tar gzip isal openssl dnsmasq-base python3)
  # The telemetry test sends through Application Insights' own Python SDK.
  packages+=(python3-applicationinsights)
  # The manifest tests read the written YAML back with an independent parser.
  packages+=(python3-yaml)
  # expect drives the interactive installation through a pseudo-terminal.
  packages+=(expect)
  # GNU time (/usr/bin/time -v) for the peak memory figures of the benchmarks in bench/.
  packages+=(time)
  # The JSON Schema validator of the configuration tests runs on Node.js.
  packages+=(nodejs npm)
  # clang with its libFuzzer and sanitizer run-times for the fuzz preset (scripts/fuzz.sh).
  packages+=(clang-19 libclang-rt-19-dev)
fi

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Machines that ship their own Node.js (with npm) need neither Debian package.
if command -v node >/dev/null && command -v npm >/dev/null; then
  kept=()
  for p in "${missing[@]}"; do [ "$p" = nodejs ] || [ "$p" = npm ] || kept+=("$p"); done
  missing=("${kept[@]}")
fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi

if $with_tests; then
  # ajv (draft 2020-12) at the versions of the lock file; reinstalled when the lock changes.
  # The installed lock file is the mark of a finished npm ci: it is written last, so that an
  # interrupted or failed run is repeated.
  node_dir="$repo_root/build/node"
  lock="$repo_root/tests/node/package-lock.json"
  if ! cmp -s "$lock" "$node_dir/installed-package-lock.json"; then
    rm -f "$node_dir/installed-package-lock.json"
    mkdir -p "$node_dir"
    cp "$repo_root/tests/node/package.json" "$lock" "$node_dir/"
    (cd "$node_dir" && npm ci --no-audit --no-fund --no-update-notifier >/dev/null)
    cp "$lock" "$node_dir/installed-package-lock.json"
  fi
fi
