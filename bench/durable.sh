#!/usr/bin/env bash
# bench/durable.sh: one large file downloaded by coursedl (flushed to disk before its final name) beside
# `curl -o` (never flushed) and `curl -o` followed by `sync FILE`, in rounds of rotating order; wall time
# and peak memory per side, the verdict on the median of per-round ratios. bench/run.sh durable calls it.
set -euo pipefail
url=$1 source=$2 out=$3 rounds=$4 ours=$5 before=${6:-}
mkdir -p "$out"
size=$(stat -c %s "$source")
sides=(ours1 ours4 curl curlsync)
[ -n "$before" ] && sides+=(before1 before4)
command_of() {
  case $1 in
    ours1) echo "$ours fetch $out -c 1 $url" ;;
    ours4) echo "$ours fetch $out -c 4 $url" ;;
    before1) echo "$before fetch $out -c 1 $url" ;;
    before4) echo "$before fetch $out -c 4 $url" ;;
    curl) echo "curl -s -o $out/file0.bin $url" ;;
    curlsync) echo "sh -c 'curl -s -o $out/file0.bin $url && sync $out/file0.bin'" ;;
  esac
}
results=$(mktemp)
for round in $(seq 1 "$rounds"); do
  n=${#sides[@]}
  for k in $(seq 0 $((n - 1))); do
    side=${sides[$(((k + round) % n))]}
    rm -f "$out"/*
    sync  # no side pays for the last one's writeback
    /usr/bin/time -f "%e %M" -o "$out.time" bash -c "$(command_of "$side")" >/dev/null
    [ "$(stat -c %s "$out/file0.bin")" = "$size" ] || { echo "$side: wrong size"; exit 1; }
    echo "$round $side $(cat "$out.time")" >>"$results"
  done
done
if ! cmp -s "$out/file0.bin" "$source"; then echo "last file differs from the source"; exit 1; fi
rm -f "$out"/* "$out.time"
# Per side: median wall, median peak RSS; per round: the side's wall over curl's, and over curl+sync's.
for side in "${sides[@]}"; do
  awk -v s="$side" '
    { wall[$1 " " $2] = $3; rss[$1 " " $2] = $4 }
    END {
      n = 0
      for (k in wall) { split(k, p, " "); if (p[2] != s) continue
        r = p[1]; n++; w[n] = wall[k]; m[n] = rss[k] / 1024
        c[n] = wall[k] / wall[r " curl"]; y[n] = wall[k] / wall[r " curlsync"] }
      printf "  %-9s wall %6.3f s  peak RSS %5.1f MiB  per-round ratio to curl -o %5.2f, to curl -o + sync %5.2f\n",
        s, med(w, n), med(m, n), med(c, n), med(y, n)
    }
    function med(a, n,   i, j, t) {
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }' "$results"
done
echo "  all (round side wall rss KiB):" $(tr '\n' ';' <"$results")
rm -f "$results"
