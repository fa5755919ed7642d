#!/usr/bin/env bash
# Times a silent first installation and a silent replacement of the 1.2 GB demo suite on a test
# machine of its own (its ProgramData, ProgramFiles, host root and free loopback ports). See
# bench/README.md.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZRK_BENCH_BUILD:-$repo/build/archive-bench}"
data="$repo/bench/data"
work="${ZRK_BENCH_WORK:-$data/work-install}"
size="${ZRK_BENCH_SIZE:-1200000000}"
runs="${ZRK_BENCH_RUNS:-3}"

command -v /usr/bin/time >/dev/null || { echo "missing /usr/bin/time: run scripts/install-deps.sh --tests" >&2; exit 1; }

# shellcheck source=bench/demo_suite.sh
source "$repo/bench/demo_suite.sh"
build_host_tools
cmake --build "$build" --target zrk-sc -- -j6 >/dev/null
suite="$data/suite-$size"
make_demo_payload "$size" "$suite"
# Another installer without payload (an older build, say) to compare with.
unembedded="${ZRK_BENCH_INSTALLER:-$build/src/main/zrk-installer-unembedded}"
installer="$work/zrk-installer"
mkdir -p "$work"
embed_payload "$unembedded" "$installer" "$suite"

machine="$work/machine"
export ProgramData="$machine/ProgramData" ProgramFiles="$machine/ProgramFiles" ZRK_HOST_ROOT="$machine/host-root"
export TMPDIR="$machine/tmp" ZRK_HOST_SC="$build/src/main/zrk-sc"
folder="$ProgramFiles/QUENZ Rechenzentrum AG/QUENZ-Veltrana"

# A configuration naming the folder and free loopback ports for everything in it.
config="$work/praxis-config.json"
python3 - "$folder" "$config" <<'PY'
import json, socket, sys
held = [socket.socket() for _ in range(7)]
for s in held:
    s.bind(("127.0.0.1", 0))
ports = [s.getsockname()[1] for s in held]
modules = ["KTS", "DRX", "WOT", "GUI"]
json.dump({"AppInstallPath": sys.argv[1], "FrontendPort": ports[0], "FrontendTLSPort": ports[1], "BackendPort": ports[2],
           "ServiceMetaInfos": [{"Name": m, "Port": ports[3 + i], "ExecutableName": "QuenzRZ.ZRK.%s.Service" % m,
                                 "Path": m} for i, m in enumerate(modules)]}, open(sys.argv[2], "w"))
PY

# The uninstallation's purge script deletes the folder about ten seconds later: the next
# installation waits until it has run.
uninstall() {
  [ -d "$folder" ] || return 0
  "$installer" -silent -uninstall >/dev/null 2>&1 || true
  local until=$((SECONDS + 30))
  while [ -d "$folder" ] && [ "$SECONDS" -lt "$until" ]; do sleep 0.5; done
  sleep 2
}
trap uninstall EXIT

# One silent installation after the earlier writes have reached the disk; prints its seconds.
timed_install() {
  local log
  log="$(mktemp)"
  sync
  sleep 3
  /usr/bin/time -f '%e' -o "$log" "$installer" -silent "-configFile=$config" </dev/null >"$work/last.out" 2>&1 ||
    { cat "$work/last.out" >&2; exit 1; }
  cat "$log"
  rm -f "$log"
}

# One extraction of the same suite by the same installer on machine folders of its own (the
# work an installation does besides its service and configuration); prints its seconds.
timed_extract() {
  local log extract="$work/extract"
  log="$(mktemp)"
  rm -rf "$extract"
  mkdir -p "$extract/ProgramData" "$extract/ProgramFiles" "$extract/host-root" "$extract/tmp"
  sync
  sleep 3
  ProgramData="$extract/ProgramData" ProgramFiles="$extract/ProgramFiles" ZRK_HOST_ROOT="$extract/host-root" \
    TMPDIR="$extract/tmp" /usr/bin/time -f '%e' -o "$log" "$installer" -silent -test "-extract=$extract/suite" \
    </dev/null >"$work/last.out" 2>&1 || { cat "$work/last.out" >&2; exit 1; }
  cat "$log"
  rm -f "$log"
  rm -rf "$extract"
}

best_fresh="" best_replace="" best_extract=""
for run in $(seq 1 "$runs"); do
  uninstall
  rm -rf "$machine"
  mkdir -p "$ProgramData" "$ProgramFiles" "$ZRK_HOST_ROOT" "$TMPDIR"
  fresh=$(timed_install)
  replace=$(timed_install)
  extract=$(timed_extract)
  echo "run $run: first installation ${fresh} s, replacement ${replace} s, extraction ${extract} s"
  best_extract=$(python3 -c "print(min(float(x) for x in '${best_extract:-$extract} $extract'.split()))")
  best_fresh=$(python3 -c "print(min(float(x) for x in '${best_fresh:-$fresh} $fresh'.split()))")
  best_replace=$(python3 -c "print(min(float(x) for x in '${best_replace:-$replace} $replace'.split()))")
done
echo "== best of $runs, $(du -sh "$folder" | cut -f1) installed: first installation ${best_fresh} s, replacement ${best_replace} s, extraction ${best_extract} s"
python3 -c "print('first installation / extraction: %.2f (goal <= 1.10); replacement / extraction: %.2f' % (${best_fresh} / ${best_extract}, ${best_replace} / ${best_extract}))"
