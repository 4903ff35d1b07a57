#!/usr/bin/env bash
# package.sh: builds the packages a user installs into packages/: coursedl_<version>_amd64.deb (Linux)
# and coursedl-<version>-windows-x64.zip (the cross-built Windows program).
# Usage: ./package.sh [cmake options...]     e.g. ./package.sh -DSITE_HOST=open.example.org
# COURSEDL_WINDOWS=0 leaves the Windows zip out.
set -euo pipefail
cd "$(dirname "$0")"
# CPack's archive library reads a path's non-ASCII characters (a folder named in Chinese) only in a
# UTF-8 locale; a shell with no locale set (LANG unset, as in many CI jobs) has none.
export LC_ALL=C.UTF-8
./setup.sh
out=$PWD/packages
mkdir -p "$out"

# ccache, where installed, makes a rebuild beside the test build's cheap.
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi

# Everything the build makes by default is what the package installs (the program, its man page,
# its bash completion).
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DCOURSEDL_TESTS=OFF "${launcher[@]}" "$@" >/dev/null
cmake --build build-package -j"$(nproc)"
(cd build-package && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"

if [ "${COURSEDL_WINDOWS:-1}" = 1 ]; then
  # The Windows libraries take minutes to build: the test build's copy serves when it is there.
  if [ -f build-windows/deps/curl.done ] && [ ! -e build-package-windows/deps ]; then
    mkdir -p build-package-windows && cp -a build-windows/deps build-package-windows/
  fi
  ./build-windows.sh build-package-windows -DCOURSEDL_TESTS=OFF "${launcher[@]}" "$@"
  (cd build-package-windows && cpack -G ZIP -B "$out" >/dev/null)
  rm -rf "$out/_CPack_Packages"
fi
ls -l "$out"
