#!/usr/bin/env bash
# Sets up the Windows cross build: installs mingw-w64 and Wine from Debian's packages and
# cross-builds the static third-party libraries (OpenSSL 3, libcurl, {fmt}, ISA-L, GoogleTest) from
# Debian's sources into build-windows/deps. The header-only libraries (nlohmann-json,
# cpp-httplib) are copied there with small CMake package files, so that the cross build never
# sees the host's /usr/include. Whatever was built before is reused.
#
#   scripts/windows-deps.sh            # everything (idempotent)
#   scripts/windows-deps.sh --packages # only the Debian packages (toolchain, Wine, tools)
#   ZRK_WINDOWS_DEPS=<dir> scripts/...  # another deps folder
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
deps="${ZRK_WINDOWS_DEPS:-$root/build-windows/deps}"
prefix="$deps/prefix"
src="$deps/src"
jobs="${ZRK_JOBS:-$(nproc)}"
[ "$jobs" -gt 8 ] && jobs=8
triple=x86_64-w64-mingw32
mkdir -p "$prefix" "$src"

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

log() { echo "== windows-deps: $*"; }

install_packages() {
  local packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    mingw-w64-x86-64-dev libz-mingw-w64-dev
    wine wine64
    cmake ninja-build make perl dpkg-dev googletest nasm
    osslsigncode openssl
    # The end-to-end cases read the host stand-in's records over HTTP.
    curl
    nlohmann-json3-dev libcpp-httplib-dev
  )
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    log "installing ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
      "${missing[@]}"
  fi
}

# Debian source packages through a source list of our own; the machine's apt configuration,
# lists and caches stay untouched.
apt_src=()
setup_source_apt() {
  local dir="$deps/apt"
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" "$dir/parts"
  : >"$dir/sources.list"
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$dir/parts/$(basename "$f")"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -nE 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' /etc/apt/sources.list >>"$dir/sources.list"
  fi
  apt_src=(
    -o "Dir::Etc::SourceList=$dir/sources.list"
    -o "Dir::Etc::SourceParts=$dir/parts"
    -o "Dir::State::Lists=$dir/lists"
    -o "Dir::Cache=$dir/cache"
  )
  [ "$(id -u)" -eq 0 ] && apt_src+=(-o APT::Sandbox::User=root)
  if [ ! -f "$dir/updated" ]; then
    log "reading Debian's source index"
    # A repository without source packages (a third-party one) must not stop Debian's.
    apt-get "${apt_src[@]}" update -qq ||
      log "some source indexes could not be read; going on with the others"
    touch "$dir/updated"
  fi
}

# fetch_source <package> [<host package>]: unpacks Debian's source of <package> into
# $src/<package> (once). The version asked for is the one of <host package> installed for the
# host build, so that both builds use the same library; without it the newest one. Another
# version (a mirror may lack the one asked for) is the fallback and is said.
fetch_source() {
  local pkg="$1" host_pkg="${2:-}"
  [ -d "$src/$pkg" ] && return 0
  setup_source_apt
  local tmp="$src/.download-$pkg"
  rm -rf "$tmp" && mkdir -p "$tmp"
  local versions version asked="" fetched=""
  versions=$(apt-cache "${apt_src[@]}" showsrc "$pkg" | sed -n 's/^Version: //p' |
    sort -u | sort -r -V)
  [ -n "$host_pkg" ] && asked=$(dpkg-query -W -f='${Version}' "$host_pkg" 2>/dev/null || true)
  [ -z "$asked" ] && asked=$(head -n 1 <<<"$versions")
  for version in $asked $(grep -vxF -- "$asked" <<<"$versions" || true); do
    log "downloading the source of $pkg $version"
    if (cd "$tmp" && apt-get "${apt_src[@]}" source --download-only -qq "$pkg=$version" \
        >"$tmp.log" 2>&1); then
      fetched=$version
      break
    fi
    rm -f "$tmp"/*
  done
  rm -f "$tmp.log"
  if [ -z "$fetched" ]; then
    echo "windows-deps: no source of $pkg could be downloaded" >&2
    exit 1
  fi
  if [ "$fetched" != "$asked" ]; then
    log "note: the source of $pkg is version $fetched, not $asked as asked for${host_pkg:+ (that of the host package $host_pkg)}"
  fi
  (cd "$tmp" && dpkg-source --no-check -x ./*.dsc unpacked >/dev/null)
  echo "$fetched" >"$tmp/unpacked/.zrk-source-version"
  mv "$tmp/unpacked" "$src/$pkg"
  rm -rf "$tmp"
}

# logged <log file> <command...>: runs the command with its output in the log file; a failure
# prints the end of the log, so that its cause shows without opening the file.
logged() {
  local file="$1" code=0
  shift
  "$@" >"$file" 2>&1 || code=$?
  if [ "$code" -ne 0 ]; then
    {
      echo "windows-deps: failed with exit code $code: $*"
      echo "---- the last lines of $file ----"
      tail -n 40 "$file"
    } >&2
    exit "$code"
  fi
}

# built_as <name> <options>: true when <name> was built with exactly these options; a
# changed option list builds it again.
built_as() { [ -f "$prefix/.built-$1" ] && [ "$(cat "$prefix/.built-$1")" = "$2" ]; }
mark_built() { echo "$2" >"$prefix/.built-$1"; }

# no-module builds the legacy provider (RC2 and 3DES of older PKCS#12 archives) into
# libcrypto: a static executable cannot load it as a DLL.
openssl_options="mingw64 no-shared no-module no-tests"
build_openssl() {
  built_as openssl "$openssl_options" && [ -f "$prefix/lib/libcrypto.a" ] && return 0
  fetch_source openssl libssl-dev
  log "building OpenSSL"
  local b="$deps/openssl-build"
  rm -rf "$b" && cp -a "$src/openssl" "$b"
  # shellcheck disable=SC2086
  logged "$deps/openssl-configure.log" env -C "$b" ./Configure $openssl_options \
    --cross-compile-prefix=$triple- --prefix="$prefix" --libdir=lib --openssldir="$prefix/ssl"
  logged "$deps/openssl-build.log" make -C "$b" -s -j"$jobs" build_libs
  logged "$deps/openssl-install.log" make -C "$b" -s install_dev
  rm -rf "$b"
  rm -f "$prefix/lib/libcurl.a"  # curl is built against these headers and libraries
  mark_built openssl "$openssl_options"
}

build_curl() {
  [ -f "$prefix/lib/libcurl.a" ] && return 0
  fetch_source curl libcurl4-openssl-dev
  log "building libcurl"
  local b="$deps/curl-build"
  rm -rf "$b"
  logged "$deps/curl-configure.log" cmake -S "$src/curl" -B "$b" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
    -DZRK_WINDOWS_DEPS="$deps" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_STATICLIB=ON \
    -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DOPENSSL_ROOT_DIR="$prefix" \
    -DOPENSSL_USE_STATIC_LIBS=ON \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF \
    -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF -DUSE_MSH3=OFF -DCURL_USE_LIBPSL=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_MANUAL=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
  logged "$deps/curl-build.log" cmake --build "$b" -j"$jobs"
  logged "$deps/curl-install.log" cmake --install "$b"
  rm -rf "$b"
}

# {fmt} compiled once as a library: header-only use would compile its implementation into
# every object file.
build_fmt() {
  [ -f "$prefix/lib/libfmt.a" ] && return 0
  fetch_source fmtlib libfmt-dev
  log "building {fmt}"
  local b="$deps/fmt-build"
  rm -rf "$b"
  logged "$deps/fmt-configure.log" cmake -S "$src/fmtlib" -B "$b" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
    -DZRK_WINDOWS_DEPS="$deps" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF -DFMT_TEST=OFF -DFMT_DOC=OFF -DFMT_INSTALL=ON
  logged "$deps/fmt-build.log" cmake --build "$b" -j"$jobs"
  logged "$deps/fmt-install.log" cmake --install "$b"
  rm -rf "$b"
}

# ISA-L's inflater (igzip), as in the host build: its assembly is built with nasm in the win64
# object format through the library's own Makefile for mingw.
build_isal() {
  [ -f "$prefix/lib/libisal.a" ] && [ -f "$prefix/lib/pkgconfig/libisal.pc" ] && return 0
  fetch_source libisal libisal-dev
  log "building ISA-L"
  local b="$deps/isal-build" version
  rm -rf "$b" && cp -a "$src/libisal" "$b"
  logged "$deps/isal-build.log" make -C "$b" -f Makefile.unx -j"$jobs" arch=mingw AS=nasm \
    CC="$triple-gcc-posix" AR="$triple-gcc-ar-posix" lib isa-l.h
  mkdir -p "$prefix/include/isa-l" "$prefix/lib/pkgconfig"
  cp "$b"/include/*.h "$prefix/include/isa-l/"
  cp "$b/isa-l.h" "$prefix/include/isa-l.h"
  cp "$b/bin/isa-l.a" "$prefix/lib/libisal.a"
  version=$(sed -E 's/^([0-9.]+).*/\1/' "$src/libisal/.zrk-source-version" 2>/dev/null || echo 0)
  cat >"$prefix/lib/pkgconfig/libisal.pc" <<EOF
prefix=\${pcfiledir}/../..
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libisal
Description: ISA-L, static for mingw-w64
Version: $version
Libs: -L\${libdir} -lisal
Cflags: -I\${includedir}
EOF
  rm -rf "$b"
}

build_googletest() {
  [ -f "$prefix/lib/libgtest.a" ] && [ -f "$prefix/lib/libgmock.a" ] && return 0
  log "building GoogleTest"
  local b="$deps/googletest-build"
  rm -rf "$b"
  logged "$deps/googletest-configure.log" cmake -S /usr/src/googletest -B "$b" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
    -DZRK_WINDOWS_DEPS="$deps" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF
  logged "$deps/googletest-build.log" cmake --build "$b" -j"$jobs"
  logged "$deps/googletest-install.log" cmake --install "$b"
  rm -rf "$b"
}

# write_if_changed <file>: writes standard input to <file> unless it holds that already.
write_if_changed() {
  local text
  text=$(cat)
  [ -f "$1" ] && [ "$(cat "$1")" = "$text" ] && return 0
  printf '%s\n' "$text" >"$1.new" && mv "$1.new" "$1"
}

# Header-only libraries: the headers copied from Debian's packages, with package files that
# give the same target names as on the host.
# Files already in place stay untouched: a build may be reading them beside this run.
install_header_only() {
  local cm="$prefix/lib/cmake"
  mkdir -p "$prefix/include" "$cm/nlohmann_json" "$cm/httplib"
  if ! diff -rq /usr/include/nlohmann "$prefix/include/nlohmann" >/dev/null 2>&1; then
    rm -rf "$prefix/include/nlohmann"
    cp -a /usr/include/nlohmann "$prefix/include/nlohmann"
  fi
  cmp -s /usr/include/httplib.h "$prefix/include/httplib.h" || cp -a /usr/include/httplib.h "$prefix/include/httplib.h"
  write_if_changed "$cm/nlohmann_json/nlohmann_jsonConfig.cmake" <<'EOF'
get_filename_component(_zrk_json_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_zrk_json_prefix}/include")
endif()
set(nlohmann_json_VERSION 3.11.2)
set(nlohmann_json_FOUND TRUE)
EOF
  write_if_changed "$cm/nlohmann_json/nlohmann_jsonConfigVersion.cmake" <<'EOF'
set(PACKAGE_VERSION 3.11.2)
if(PACKAGE_FIND_VERSION_MAJOR EQUAL 3 AND NOT PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
EOF
  write_if_changed "$cm/httplib/httplibConfig.cmake" <<'EOF'
get_filename_component(_zrk_httplib_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET httplib::httplib)
  add_library(httplib::httplib INTERFACE IMPORTED)
  set_target_properties(httplib::httplib PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_zrk_httplib_prefix}/include"
    INTERFACE_LINK_LIBRARIES "ws2_32;crypt32")
endif()
set(httplib_FOUND TRUE)
EOF
}

install_packages
[ "${1:-}" = --packages ] && exit 0
install_header_only
build_openssl
build_curl
build_fmt
build_isal
build_googletest
log "ready in $prefix"
