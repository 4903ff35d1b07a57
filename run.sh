#!/usr/bin/env bash
# run.sh: installs what is missing, builds coursedl in Release and starts it.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCOURSEDL_TESTS=OFF >/dev/null
cmake --build build --target coursedl -j"$(nproc)"
exec ./build/coursedl
