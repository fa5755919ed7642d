# Sourced by the benchmarks (needs $repo, $build and $data): the Release build of the host
# installer and the payload tool, and signed demo suites cached below $data.

key="$repo/settings/dev-keys/minisign-dev-prod.key"

# Builds the host installer, the payload tool, the demo shell and the host's sc (Release) in
# $build; sets $payload_tool, $shell_exe and $sc_exe.
build_host_tools() {
  echo "== building the installer and the payload tool (Release) in $build"
  # g++ 12 reports false -Wrestrict positives inside std::string at -O3; they stay warnings here.
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZRK_BUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="-Wno-error=restrict" >/dev/null
  cmake --build "$build" --target zrk-installer zrk-payload zrk-shell zrk-sc -- -j"${ZRK_BENCH_JOBS:-6}" >/dev/null
  payload_tool="$build/tools/payload/zrk-payload"
  shell_exe="$(find "$build/tools/zrk-shell" -maxdepth 1 -type f -name 'zrk*' -perm -u+x | head -n1)"
  sc_exe="$build/src/main/zrk-sc"
}

# A demo suite of $1 bytes as a signed payload in folder $2 (payload.tar.gz and its
# signature), made once.
make_demo_payload() {
  local size=$1 dir=$2
  if [ ! -f "$dir/done" ]; then
    echo "== generating a demo suite of $size bytes (once; cached in $dir)"
    rm -rf "$dir"
    mkdir -p "$dir"
    "$payload_tool" demo --size "$size" --out "$dir/suite" ${shell_exe:+--shell "$shell_exe"} >/dev/null
    "$payload_tool" build --key "$key" --out "$dir/payload.tar.gz" "$dir/suite" >/dev/null
    rm -rf "$dir/suite"
    touch "$dir/done"
  fi
}

# Copies the installer without payload $1 to $2 and embeds the payload of folder $3 in it.
embed_payload() {
  cp "$1" "$2"
  "$payload_tool" embed "$2" "$3/payload.tar.gz" "$3/payload.tar.gz.minisig" >/dev/null
}
