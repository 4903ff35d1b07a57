#!/usr/bin/env bash
# demo.sh: an offline run of coursedl against the fixture course site, served on 127.0.0.1.
# Builds coursedl pointed at that site, prints the links to paste, runs the program in
# demo-downloads/, and stops the site afterwards.
set -euo pipefail
cd "$(dirname "$0")"
port=47614
./setup.sh
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DSITE_HOST="127.0.0.1:$port" -DCOURSEDL_TESTS=ON >/dev/null
cmake --build build-demo --target coursedl fixture-site -j"$(nproc)" >/dev/null

./build-demo/tests/fixture-site "$port" 3600 >build-demo/site.log 2>&1 &
site=$!
trap 'kill "$site" 2>/dev/null; wait "$site" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  grep -q "single video page" build-demo/site.log 2>/dev/null && break
  kill -0 "$site" 2>/dev/null || { cat build-demo/site.log; exit 1; }
  sleep 0.1
done
echo "Links to paste (the banner's own example links work too):"
tail -n +2 build-demo/site.log
echo

mkdir -p demo-downloads
status=0
(cd demo-downloads && ../build-demo/coursedl) || status=$?
echo
echo "exit status: $status; demo-downloads/ now holds:"
(cd demo-downloads && find . -type f | sort | sed 's|^\./|  |')
exit "$status"
