#!/usr/bin/env bash
# run.sh: installs what is missing, builds coursedl in Release in this checkout (build/), then starts
# it in the caller's folder with the arguments given: ./run.sh, or ./run.sh LINK -e all.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
# The build's own lines go to the error stream: the program's output (--json, say) stays its own.
"$root/setup.sh" >&2
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DCOURSEDL_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$root/build" --target coursedl -j"$(nproc)" >&2
exec "$root/build/coursedl" "$@"
