#!/usr/bin/env bash
# test.sh: installs what is missing, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
cmake -S . -B build-tests -DCMAKE_BUILD_TYPE=Release -DCOURSEDL_TESTS=ON >/dev/null
cmake --build build-tests -j"$(nproc)"
cd build-tests
ctest --output-on-failure -j"$(nproc)" --timeout 600
