#!/usr/bin/env bash
# Installs every Debian package that the host build, its tests and the benchmarks need.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libssl-dev openssl libcurl4-openssl-dev zlib1g-dev libisal-dev isal
  nlohmann-json3-dev libfmt-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev googletest
  minisign tar gzip dnsmasq python3 ca-certificates
)
# GNU time (/usr/bin/time -v) for the peak memory figures of the benchmarks in bench/.
packages+=(time)
# clang with its libFuzzer and sanitizer run-times for the fuzz preset (scripts/fuzz.sh).
packages+=(clang-19 libclang-rt-19-dev)

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

# The JSON Schema validator used by the tests runs on Node.js; machines of this kind ship
# Node.js with npm, Debian's own nodejs is the fallback.
if ! command -v npm >/dev/null; then
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq nodejs npm
fi

# ajv, the JSON Schema validator (draft 2020-12) that the configuration tests run against the
# written schema; installed into the project's own build/node folder, never globally.
repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ ! -f "$repo_root/build/node/node_modules/ajv/dist/2020.js" ]; then
  mkdir -p "$repo_root/build/node"
  npm install --prefix "$repo_root/build/node" --no-audit --no-fund --no-save ajv@8 >/dev/null
fi
