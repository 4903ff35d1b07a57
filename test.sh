#!/usr/bin/env bash
# test.sh: installs what is missing, builds everything and runs the whole test suite, the
# Windows program (cross-built, run under wine) and ./package.sh on a fresh copy (package_made)
# included; COURSEDL_WINDOWS=0 leaves the Windows part out.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
windows=${COURSEDL_WINDOWS:-1}
# Through ccache, with paths relative to the checkout: the package test's build of a fresh copy
# (package_made) then takes these objects instead of compiling them again.
export CCACHE_BASEDIR=$PWD
launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# The benchmarks are built too (not run), so a change that breaks them shows here.
cmake -S . -B build-tests -DCMAKE_BUILD_TYPE=Release -DCOURSEDL_TESTS=ON -DCOURSEDL_BENCH=ON "${launcher[@]}" >/dev/null
windows_build=""
if [ "$windows" = 1 ]; then
  # The Windows fixture programs point at the port this build's fixture site serves on.
  port=$(sed -n 's/^FIXTURE_PORT:STRING=//p' build-tests/CMakeCache.txt)
  ./build-windows.sh build-windows -DCOURSEDL_TESTS=ON -DFIXTURE_PORT="$port" "${launcher[@]}"
  windows_build=$PWD/build-windows
fi
cmake -S . -B build-tests -DCOURSEDL_WINDOWS_BUILD="$windows_build" >/dev/null
cmake --build build-tests -j"$(nproc)"

if [ "$windows" = 1 ]; then
  # A private wine prefix, its server started first with no pipe of ours: a server that
  # inherits the test runner's output pipe keeps it open long after the tests.
  export WINEPREFIX=$PWD/build-windows/wine-prefix WINEDEBUG=-all
  wineserver -p </dev/null >/dev/null 2>&1 || true  # already running for this prefix
  wine wineboot -i </dev/null >/dev/null 2>&1
  trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
fi
status=0
(cd build-tests && ctest --output-on-failure -j"$(nproc)" --timeout 600) || status=1
if [ "$windows" = 1 ]; then
  (cd build-windows && ctest --output-on-failure -j"$(nproc)" --timeout 600) || status=1
fi
exit "$status"
