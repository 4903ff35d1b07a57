#!/usr/bin/env bash
# bench/threads.sh: the threads and the resident memory of one download process while a capped file
# runs on 1, 8 and 16 connections, sampled from /proc every 20 ms. bench/run.sh durable calls it.
set -euo pipefail
url=$1 out=$2 exe=$3
mkdir -p "$out"
for connections in 1 8 16; do
  rm -f "$out"/*
  "$exe" fetch "$out" -c "$connections" "$url" >/dev/null &
  pid=$!
  threads=0 rss=0
  while kill -0 "$pid" 2>/dev/null; do
    if read -r t r < <(awk '/^Threads:/ { t = $2 } /^VmRSS:/ { r = $2 } END { print t + 0, r + 0 }' "/proc/$pid/status" 2>/dev/null); then
      [ "$t" -gt "$threads" ] && threads=$t
      [ "$r" -gt "$rss" ] && rss=$r
    fi
    sleep 0.02
  done
  wait "$pid"
  awk -v c="$connections" -v t="$threads" -v r="$rss" 'BEGIN { printf "  %2d connections: %2d threads at the most, peak resident %5.1f MiB\n", c, t, r / 1024 }'
done
rm -f "$out"/*
