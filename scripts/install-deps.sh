#!/usr/bin/env bash
# Installs what the project needs on a Debian 12 machine:
#   scripts/install-deps.sh           building and running the installer (scripts/run.sh)
#   scripts/install-deps.sh --tests   that, plus the tools the tests and benchmarks run
#                                     (scripts/test.sh): GoogleTest, the peers minisign, GNU
#                                     tar, gzip, igzip, openssl, dnsmasq, expect, the local HTTP test
#                                     server library, GNU time, Node.js with npm, and the npm
#                                     packages pinned in tests/node/package-lock.json
# Debian packages come through apt-get (as root, or with sudo); npm packages go into the
# project's own build/node folder, never globally.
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
if $with_tests; then
  packages+=(libgtest-dev libgmock-dev googletest libcpp-httplib-dev)
  # The real peers the tests and benchmarks compare with.
  packages+=(minisign tar gzip isal openssl dnsmasq python3)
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
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

if $with_tests; then
  # ajv (draft 2020-12) at the versions of the lock file; reinstalled when the lock changes.
  node_dir="$repo_root/build/node"
  if ! cmp -s "$repo_root/tests/node/package-lock.json" "$node_dir/package-lock.json"; then
    mkdir -p "$node_dir"
    cp "$repo_root/tests/node/package.json" "$repo_root/tests/node/package-lock.json" "$node_dir/"
    (cd "$node_dir" && npm ci --no-audit --no-fund >/dev/null)
  fi
fi
