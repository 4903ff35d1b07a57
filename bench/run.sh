#!/usr/bin/env bash
# bench/run.sh: installs what the benchmarks need, builds them apart from the tests, runs them all, cleans up.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
runs=9  # timed download runs per side; medians are taken
part=${1:-all}  # "download", "durable", "browser", "rate" or "connections" runs that part only
case "$part" in all|download|durable|browser|rate|connections) ;; *) echo "usage: bench/run.sh [all|download|durable|browser|rate|connections]"; exit 2 ;; esac

./setup.sh
tools/install-packages.sh nginx curl strace aria2 chromium-driver

mkdir -p build-bench
if ! { cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DCOURSEDL_TESTS=OFF -DCOURSEDL_BENCH=ON &&
       cmake --build build-bench --target download_bench browser_bench rate_limit_bench connections_bench -j"$(nproc)"; } >build-bench/build.log 2>&1; then
  tail -40 build-bench/build.log
  exit 1
fi

# Everything temporary lives in one folder inside the bench build, on the work tree's disk; removed on exit.
tmp=$(mktemp -d "$top/build-bench/tmp.XXXXXX")
# Enterable by others: run as root, the program's browser runs as another user and keeps its
# temporary folder under this one.
chmod 711 "$tmp"
chmod 755 "$tmp"  # nginx's workers run as another user when started by root
cleanup() {
  if [ -s "$tmp/nginx.pid" ]; then
    pid=$(cat "$tmp/nginx.pid")
    kill -QUIT "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
# Loopback only; no proxy may sit between the clients and the servers.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

echo "== machine"
echo "nproc $(nproc); $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//');" \
  "memory $(awk '/MemTotal/ {printf "%.1f GiB", $2/1048576}' /proc/meminfo);" \
  "$(chromium --version 2>/dev/null | head -1); $(chromedriver --version | cut -d' ' -f1-2);" \
  "$(curl --version | head -1 | cut -d' ' -f1-2); $(nginx -v 2>&1 | cut -d' ' -f3)"

if [ "$part" = all ] || [ "$part" = rate ]; then
  echo "== --limit-rate over a whole run (loopback server in the bench)"
  ./build-bench/bench/rate_limit_bench 4M 8
  ./build-bench/bench/rate_limit_bench 1M 8
fi
[ "$part" = rate ] && exit 0

if [ "$part" = all ] || [ "$part" = connections ]; then
  echo "== connections per host: a server capping each connection at 2 MiB/s, then an uncapped one (loopback server in the bench)"
  ./build-bench/bench/connections_bench 2 "$(command -v aria2c)"
  ./build-bench/bench/connections_bench 0 "$(command -v aria2c)"
fi
[ "$part" = connections ] && exit 0

if [ "$part" != browser ]; then
echo "== generating files"
mkdir -p "$tmp/www" "$tmp/out" "$tmp/ngx"
head -c 16777216 /dev/urandom >"$tmp/chunk"
# Repeating a random chunk is as incompressible on the wire as fresh random bytes, and much quicker.
repeat() { for _ in $(seq 1 "$2"); do cat "$tmp/chunk"; done >"$tmp/www/$1"; }
repeat big.bin 64
[ "$part" = durable ] || for i in 1 2 3 4 5; do
  { printf 'part %d\n' "$i"; cat "$tmp/chunk"; } >"$tmp/chunk.$i"
  for _ in $(seq 1 13); do cat "$tmp/chunk.$i"; done >"$tmp/www/part$i.bin"
  truncate -s 209715200 "$tmp/www/part$i.bin"
  rm "$tmp/chunk.$i"
done
head -c 65536 "$tmp/chunk" >"$tmp/www/small.bin"
if [ "$part" != durable ]; then
  repeat m100.bin 7
  truncate -s 104857600 "$tmp/www/m100.bin"
  head -c 67108864 "$tmp/www/big.bin" >"$tmp/www/big64.bin"
  mkdir -p "$tmp/www/small"
  for i in $(seq 0 149); do head -c 10240 "$tmp/www/part$((i % 5 + 1)).bin" >"$tmp/www/small/f$i.bin"; done
fi
rm "$tmp/chunk"

echo "== starting nginx on loopback"
port=""
for _ in $(seq 1 20); do
  p=$((20000 + RANDOM % 30000))
  (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null && continue  # something already answers there
  cat >"$tmp/nginx.conf" <<EOF
worker_processes auto;
pid $tmp/nginx.pid;
error_log $tmp/nginx-error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $tmp/ngx/body;
  proxy_temp_path $tmp/ngx/proxy;
  fastcgi_temp_path $tmp/ngx/fastcgi;
  uwsgi_temp_path $tmp/ngx/uwsgi;
  scgi_temp_path $tmp/ngx/scgi;
  sendfile on;
  tcp_nopush on;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$p;
    root $tmp/www;
    # The same files at 4 MiB/s per connection, as video servers often cap them.
    location /capped/ {
      alias $tmp/www/;
      limit_rate 4m;
    }
  }
}
EOF
  if nginx -p "$tmp/" -c "$tmp/nginx.conf" -e "$tmp/nginx-error.log" 2>/dev/null; then port=$p; break; fi
done
[ -n "$port" ] || { echo "nginx did not start"; cat "$tmp/nginx-error.log" 2>/dev/null; exit 1; }
for _ in $(seq 1 50); do curl -sf -o /dev/null "http://127.0.0.1:$port/small.bin" && break; sleep 0.1; done

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine shows here)"
if [ "$part" = durable ]; then
  echo "== one 1 GiB file, flushed before its final name, against curl -o (nginx on 127.0.0.1:$port; files on $(df --output=source "$tmp" | tail -1))"
  bench/durable.sh "http://127.0.0.1:$port/big.bin" "$tmp/www/big.bin" "$tmp/out" 5 ./build-bench/bench/download_bench \
    ${COURSEDL_BENCH_BEFORE:+"$COURSEDL_BENCH_BEFORE"}
  echo "== threads and memory while a 64 MiB file comes at 4 MiB/s a connection"
  head -c 67108864 "$tmp/www/big.bin" >"$tmp/www/big64.bin"
  bench/threads.sh "http://127.0.0.1:$port/capped/big64.bin" "$tmp/out" ./build-bench/bench/download_bench
  exit 0
fi
echo "== download (nginx on 127.0.0.1:$port, sendfile on; files on $(df --output=source "$tmp" | tail -1))"
./build-bench/bench/download_bench run "http://127.0.0.1:$port" "$tmp/www" "$tmp/out" "$runs"
rm -rf "$tmp/www" "$tmp/out"
fi

[ "$part" = download ] && exit 0
# The program as it was with ChromeDriver (the last commit that had it), built once in a folder of
# its own; its driver is the system's, in its build folder's Resource/ as that build laid it out.
old=build-bench/chromedriver
if [ ! -x "$old/build/coursedl" ]; then
  rm -rf "$old/src" && mkdir -p "$old/src"
  git archive 8274860 | tar -x -C "$old/src"
  { cmake -S "$old/src" -B "$old/build" -DCMAKE_BUILD_TYPE=Release -DCOURSEDL_TESTS=OFF &&
    cmake --build "$old/build" --target coursedl -j"$(nproc)"; } >"$old/build.log" 2>&1 || { tail -40 "$old/build.log"; exit 1; }
fi
cmake --build build-bench --target coursedl -j"$(nproc)" >>build-bench/build.log 2>&1
echo "== browser: over its pipe, against ChromeDriver $(chromedriver --version | cut -d' ' -f2) and a bare pipe loop"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
TMPDIR="$tmp" ./build-bench/bench/browser_bench "$(command -v chromium)" /usr/bin/chromedriver \
  "$top/build-bench/coursedl" "$top/$old/build/coursedl" 5
