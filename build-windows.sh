#!/usr/bin/env bash
# build-windows.sh: cross-builds the Windows program (coursedl.exe) with MinGW-w64, its libraries built once into BUILD_DIR/deps.
# Usage: ./build-windows.sh BUILD_DIR [cmake options...]
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [cmake options...]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
build=$(cd "$1" && pwd)
shift
deps="$build/deps"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))

# The cross compilers (and the host one for the build tool), wine to run the tests, the Debian sources of the libraries.
"$root/tools/install-packages.sh" g++ g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64 wine cmake make \
  dpkg-dev googletest nlohmann-json3-dev libasio-dev libcli11-dev chromium

mkdir -p "$deps"

# Header-only libraries in a folder of their own: the Linux /usr/include never reaches the Windows build.
if [ ! -f "$deps/headers-cli11.done" ]; then
  rm -rf "$deps/headers"
  mkdir -p "$deps/headers/include" "$deps/headers/share/cmake"
  cp -r /usr/include/nlohmann /usr/include/asio /usr/include/asio.hpp /usr/include/CLI "$deps/headers/include/"
  cp -r /usr/share/cmake/nlohmann_json /usr/share/cmake/CLI11 "$deps/headers/share/cmake/"
  touch "$deps/headers-cli11.done"
fi

# libcurl with Windows' own TLS (Schannel), static, from Debian's own source package. The
# source comes through a private deb-src list, so the system's apt settings stay as they are.
if [ ! -f "$deps/curl.done" ]; then
  echo "Building libcurl for Windows (once, a few minutes)"
  apt_dir="$deps/apt"
  rm -rf "$apt_dir" "$deps/curl-src" "$deps/curl-build" "$deps/prefix/lib/cmake/CURL"
  mkdir -p "$apt_dir/lists/partial" "$deps/curl-src"
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$apt_dir/sources.sources"
  mkdir -p "$apt_dir/parts"
  cp "$apt_dir/sources.sources" "$apt_dir/parts/debian-src.sources"
  apt_opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/parts"
            -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")
  mkdir -p "$apt_dir/cache/archives/partial"
  apt-get "${apt_opts[@]}" update -qq
  (cd "$deps/curl-src" && apt-get "${apt_opts[@]}" source -qq curl >/dev/null)
  src=$(find "$deps/curl-src" -mindepth 1 -maxdepth 1 -type d -name 'curl-*' | head -n 1)
  [ -n "$src" ] || { echo "apt-get source curl gave no source folder" >&2; exit 1; }
  cmake -S "$src" -B "$deps/curl-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_CROSSCOMPILING_EMULATOR= -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$deps/prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_MANUAL=OFF -DCURL_CA_PATH=none -DCURL_CA_BUNDLE=none \
    >"$deps/curl-configure.log" 2>&1 || { tail -n 30 "$deps/curl-configure.log" >&2; exit 1; }
  cmake --build "$deps/curl-build" -j"$jobs" >"$deps/curl-build.log" 2>&1 || { tail -n 30 "$deps/curl-build.log" >&2; exit 1; }
  cmake --install "$deps/curl-build" >/dev/null
  touch "$deps/curl.done"
fi

# GoogleTest for the Windows unit tests, from Debian's own sources.
if [ ! -f "$deps/gtest.done" ]; then
  echo "Building GoogleTest for Windows (once)"
  rm -rf "$deps/gtest-build"
  cmake -S /usr/src/googletest -B "$deps/gtest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_CROSSCOMPILING_EMULATOR= -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$deps/prefix" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
    >"$deps/gtest-configure.log" 2>&1 || { tail -n 30 "$deps/gtest-configure.log" >&2; exit 1; }
  cmake --build "$deps/gtest-build" -j"$jobs" >"$deps/gtest-build.log" 2>&1 || { tail -n 30 "$deps/gtest-build.log" >&2; exit 1; }
  cmake --install "$deps/gtest-build" >/dev/null
  touch "$deps/gtest.done"
fi

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCOURSEDL_WINDOWS_DEPS="$deps/prefix;$deps/headers" "$@" >/dev/null
cmake --build "$build" -j"$jobs"
