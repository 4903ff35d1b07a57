#!/usr/bin/env bash
# bench/delay_line.sh: coursedl against aria2c and curl on delay lines (network namespaces joined through
# vde_switch and wirefilter, nginx serving the course), one or two coursedl builds side by side.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
site_host=10.251.0.1:8000  # the pages' address on every line: the program is built with it

usage() {
  cat <<EOF
usage: bench/delay_line.sh build REV DIR
         builds coursedl at git revision REV ("." for this work tree as it is) into DIR, with its
         site host set to the line's server ($site_host); the program is DIR/coursedl
       bench/delay_line.sh [--quick] [--rounds N] [--lines LIST] [--courses LIST] [--at-once N]
                           [--limit SECONDS] COURSEDL [COURSEDL_AFTER]
         runs every course on every line with each coursedl given (the first "before", the second
         "after") and the peers; LIST is comma-separated: lines 0,50,150,300,150l1 (round trip in ms,
         l1: 1 % loss each way), courses small,capped,big; --at-once: lines side by side (default all);
         --quick: lines 0,150, courses small,capped, one round
EOF
  exit 2
}

if [ "${1:-}" = build ]; then
  [ $# -eq 3 ] || usage
  rev=$2
  dir=$(mkdir -p "$3" && cd "$3" && pwd)
  src=$top
  if [ "$rev" != . ]; then
    src=$dir/src
    rm -rf "$src" && mkdir -p "$src"
    git -C "$top" archive "$rev" | tar -x -C "$src"
  fi
  { cmake -S "$src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DCOURSEDL_TESTS=OFF -DSITE_HOST="$site_host" &&
    cmake --build "$dir/build" --target coursedl -j"$(nproc)"; } >"$dir/build.log" 2>&1 || { tail -30 "$dir/build.log"; exit 1; }
  ln -sf build/coursedl "$dir/coursedl"
  echo "$dir/coursedl"
  exit 0
fi

rounds=3
lines="0,50,150,300,150l1"
courses="small,capped,big"
at_once=""
limit=60  # seconds a run may take before it is cut (reported as at least that)
bins=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) rounds=1; lines="0,150"; courses="small,capped"; shift ;;
    --rounds) rounds=$2; shift 2 ;;
    --lines) lines=$2; shift 2 ;;
    --courses) courses=$2; shift 2 ;;
    --at-once) at_once=$2; shift 2 ;;
    --limit) limit=$2; shift 2 ;;
    -*) usage ;;
    *) bins+=("$(realpath "$1")"); shift ;;
  esac
done
[ ${#bins[@]} -ge 1 ] && [ ${#bins[@]} -le 2 ] || usage
[ "$(id -u)" -eq 0 ] || { echo "run as root: it makes network namespaces"; exit 1; }
for b in "${bins[@]}"; do
  [ -x "$b" ] || { echo "not a program: $b"; exit 1; }
  grep -qa "$site_host" "$b" || { echo "$b was not built for the line (bench/delay_line.sh build REV DIR)"; exit 1; }
done
labels=(before after)
[ ${#bins[@]} -eq 1 ] && labels=(coursedl)
IFS=, read -r -a line_list <<<"$lines"
IFS=, read -r -a course_list <<<"$courses"
# Lines run side by side, each in its own namespaces (each tool's runs stay in turn on its line):
# the whole matrix in about 16 minutes instead of an hour. --at-once 1 for a quiet machine's figures.
[ -n "$at_once" ] || at_once=${#line_list[@]}

"$top/tools/install-packages.sh" vde2 nginx-light aria2 curl nftables iproute2 iputils-ping jq python3 chromium

mkdir -p "$top/build-bench"
tmp=$(mktemp -d "$top/build-bench/delay.XXXXXX")
chmod 755 "$tmp"  # nginx's workers and the program's browser run as other accounts
tag=cdl$$  # namespace names of this run
cleanup() {
  set +e
  for d in "$tmp"/line-*; do
    [ -d "$d" ] || continue
    [ -s "$d/nginx.pid" ] && kill -QUIT "$(cat "$d/nginx.pid")" 2>/dev/null
    [ -s "$d/wirefilter.pgid" ] && kill -- -"$(cat "$d/wirefilter.pgid")" 2>/dev/null
    [ -s "$d/switch.pid" ] && kill "$(cat "$d/switch.pid")" 2>/dev/null
  done
  sleep 0.5
  # Only a process that is still the one started (its pid not taken by another meanwhile).
  still() { [ -s "$1" ] && grep -qa "$2" "/proc/$(cat "$1")/cmdline" 2>/dev/null; }
  for d in "$tmp"/line-*; do
    [ -d "$d" ] || continue
    still "$d/nginx.pid" nginx && kill -KILL "$(cat "$d/nginx.pid")"
    still "$d/switch.pid" vde_switch && kill -KILL "$(cat "$d/switch.pid")"
  done
  for ns in $(ip netns list | awk '{print $1}' | grep "^$tag-"); do ip netns del "$ns"; done
  left=$(ip netns list | awk '{print $1}' | grep -c "^$tag-")
  [ "$left" -eq 0 ] || echo "namespaces left: $left"
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

echo "== machine"
echo "nproc $(nproc); $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'); load $(cut -d' ' -f1-3 /proc/loadavg);" \
  "$(chromium --version 2>/dev/null | head -1); $(aria2c --version | head -1); $(curl --version | head -1 | cut -d' ' -f1-2);" \
  "nginx $(nginx -v 2>&1 | cut -d/ -f2)"
for i in "${!bins[@]}"; do echo "${labels[$i]}: ${bins[$i]}"; done
echo "lines ${lines}; courses ${courses}; rounds $rounds; lines at once $at_once; a run cut at $limit s"

python3 "$top/bench/delay_line_site.py" "$tmp/www"

# One line: a server namespace (nginx on 10.251.0.1) and a client one (10.251.0.2), their veths on two
# bridges in a hub namespace joined by vde_switch (tap A) and wirefilter (tap B).
line_up() {
  local id=$1 rtt=$2 loss=$3 d=$tmp/line-$1
  local hub=$tag-$id-hub srv=$tag-$id-srv cli=$tag-$id-cli
  mkdir -p "$d/ngx" "$d/out"
  chmod 755 "$d" "$d/ngx"
  chmod 777 "$d/out"
  for ns in $hub $srv $cli; do ip netns add "$ns"; ip -n "$ns" link set lo up; done
  ip link add s0 netns "$srv" type veth peer name hs netns "$hub"
  ip link add c0 netns "$cli" type veth peer name hc netns "$hub"
  ip -n "$srv" addr add 10.251.0.1/24 dev s0
  ip -n "$cli" addr add 10.251.0.2/24 dev c0
  ip netns exec "$hub" sysctl -qw net.unix.max_dgram_qlen=4096
  ip -n "$hub" link add bs type bridge
  ip -n "$hub" link add bc type bridge
  ip -n "$hub" tuntap add dev ta mode tap
  ip -n "$hub" tuntap add dev tb mode tap
  ip -n "$hub" link set hs master bs
  ip -n "$hub" link set ta master bs
  ip -n "$hub" link set hc master bc
  ip -n "$hub" link set tb master bc
  for l in bs bc hs hc ta tb; do ip -n "$hub" link set "$l" up; done
  ip -n "$srv" link set s0 up
  ip -n "$cli" link set c0 up
  ip -n "$srv" neigh replace 10.251.0.2 lladdr "$(ip -n "$cli" -j link show c0 | jq -r '.[0].address')" dev s0 nud permanent
  ip -n "$cli" neigh replace 10.251.0.1 lladdr "$(ip -n "$srv" -j link show s0 | jq -r '.[0].address')" dev c0 nud permanent
  ip netns exec "$hub" vde_switch --daemon --hub --tap ta --sock "$d/switch" --pidfile "$d/switch.pid" </dev/null >"$d/switch.log" 2>&1
  for _ in $(seq 1 50); do [ -S "$d/switch/ctl" ] && break; sleep 0.1; done
  local bw=12500000 oneway=$((rtt / 2))
  local args="-b $bw -c $((bw * oneway / 1000 + bw / 10))"
  [ "$oneway" -gt 0 ] && args="$args -d $oneway"
  [ "$loss" != 0 ] && args="$args -l $loss"
  ip netns exec "$hub" setsid -f sh -c "echo \$\$ > '$d/wirefilter.pgid'; sleep infinity | wirefilter -v '$d/switch:tap://tb' $args" \
    </dev/null >"$d/wirefilter.log" 2>&1
  for _ in $(seq 1 50); do [ -s "$d/wirefilter.pgid" ] && break; sleep 0.1; done
  # Connections opened, counted at the server: a SYN to each port.
  ip netns exec "$srv" nft -f - <<EOF
table inet bench {
  chain in {
    type filter hook input priority 0;
    tcp dport 8000 tcp flags & (syn|ack) == syn counter
    tcp dport 8080 tcp flags & (syn|ack) == syn counter
    tcp dport 8081 tcp flags & (syn|ack) == syn counter
  }
}
EOF
  cat >"$d/nginx.conf" <<EOF
worker_processes 2;
pid $d/nginx.pid;
error_log $d/nginx-error.log;
events { worker_connections 512; }
http {
  include /etc/nginx/mime.types;
  charset utf-8;
  log_format bench '\$msec\t\$request_time\t\$connection\t\$connection_requests\t\$server_port\t\$status\t\$body_bytes_sent\t\$uri\t\$http_range\t\$http_user_agent';
  access_log $d/access.log bench;
  client_body_temp_path $d/ngx/body;
  proxy_temp_path $d/ngx/proxy;
  fastcgi_temp_path $d/ngx/fastcgi;
  uwsgi_temp_path $d/ngx/uwsgi;
  scgi_temp_path $d/ngx/scgi;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  root $tmp/www;
  server {
    listen 10.251.0.1:8000;
    location = /newview/movie/free { default_type text/html; try_files /pages/\$arg_pid-\$arg_mid.html =404; }
  }
  server {
    listen 10.251.0.1:8080;
    location /media/ { default_type application/octet-stream; }
  }
  server {
    listen 10.251.0.1:8081;
    location /media/ { default_type application/octet-stream; limit_rate 2m; }
  }
}
EOF
  ip netns exec "$srv" nginx -p "$d/" -c "$d/nginx.conf" -e "$d/nginx-error.log"
  for _ in $(seq 1 100); do
    ip netns exec "$cli" curl -sf -o /dev/null "http://$site_host/special/sp/small.html" && break
    sleep 0.2
  done
}

syns() { ip netns exec "$1" nft -j list ruleset | jq -r '[.nftables[] | select(.rule) | .rule.expr[-1].counter.packets] | join(" ")'; }

# One timed run: writes a record line to the line's results. The tool's own requests carry its user agent.
run_one() {
  local id=$1 round=$2 course=$3 tool=$4 d=$tmp/line-$1
  local cli=$tag-$id-cli srv=$tag-$id-srv link port urls out=$d/out
  link=$(jq -r ".$course.link" "$tmp/courses.json")
  port=$(jq -r ".$course.port" "$tmp/courses.json")
  urls=$tmp/$course.urls
  rm -rf "$out" && mkdir -p "$out" && chmod 777 "$out"
  local cmd=()
  case "$tool" in
    before|after|coursedl)
      local bin=${bins[0]}
      [ "$tool" = after ] && bin=${bins[1]}
      cmd=("$bin" "$link" -e all -q sd -o "$out" --user-agent "bench-$tool" --no-config) ;;
    aria2-j5-x1) cmd=(aria2c -q -d "$out" -i "$urls" -j5 -x1 -s1 -U bench-$tool --file-allocation=none) ;;
    aria2-x5) cmd=(aria2c -q -d "$out" -i "$urls" -j5 -x5 -s5 -k1M -U bench-$tool --file-allocation=none) ;;
    aria2-x16) cmd=(aria2c -q -d "$out" -i "$urls" -j5 -x16 -s16 -k1M -U bench-$tool --file-allocation=none) ;;
    curl-seq|curl-par5)
      sed 's/^/url = /' "$urls" >"$d/curl.cfg"
      cmd=(curl -sS --fail --remote-name-all --output-dir "$out" -A bench-$tool -K "$d/curl.cfg")
      [ "$tool" = curl-par5 ] && cmd+=(--parallel --parallel-max 5) ;;
  esac
  local log_from syn_before syn_after start end status=0
  log_from=$(stat -c %s "$d/access.log")
  syn_before=$(syns "$srv")
  start=$(date +%s.%N)
  ( cd "$out" && timeout -k 5 "$limit" ip netns exec "$cli" "${cmd[@]}" </dev/null >"$d/run.out" 2>"$d/run.err" ) || status=$?
  end=$(date +%s.%N)
  sleep 0.3  # nginx writes a request's line as it ends
  syn_after=$(syns "$srv")
  local whole=no
  if [ "$status" -eq 0 ] &&
     find "$out" -type f ! -name '*.aria2' -print0 | xargs -0 -r md5sum | awk '{print $1}' | sort | cmp -s - "$tmp/$course.md5"; then
    whole=yes
  fi
  [ "$status" -eq 0 ] || echo "line $id $course $tool: status $status: $(tail -c 400 "$d/run.err" "$d/run.out" | tr '\n' ' ')" >&2
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$id" "$round" "$course" "$tool" "$start" "$end" "$status" "$whole" \
    "$log_from" "$(stat -c %s "$d/access.log")" "$port $syn_before $syn_after" >>"$d/results.tsv"
}

run_line() {
  local line=$1 id=$1 rtt=${1%l*} loss=0
  [[ "$line" == *l* ]] && loss=${line#*l}
  line_up "$id" "$rtt" "$loss"
  local d=$tmp/line-$id cli=$tag-$id-cli
  # The round trip idle, and under a full line (the queue's share shows there).
  ip netns exec "$cli" ping -q -c 5 -i 0.2 10.251.0.1 | awk -F/ '/rtt/ {print $5}' >"$d/ping-idle"
  ip netns exec "$cli" curl -s -o /dev/null --max-time 6 "http://10.251.0.1:8080/media/big/1-mp4SdUrl.mp4" &
  sleep 1
  ip netns exec "$cli" ping -q -c 8 -i 0.5 10.251.0.1 | awk -F/ '/rtt/ {print $5}' >"$d/ping-loaded"
  wait
  sleep 1  # the cut request's log line, before the runs' slices of the log start
  local tools=("${labels[@]}" aria2-j5-x1 aria2-x5 aria2-x16 curl-seq curl-par5)
  for round in $(seq 1 "$rounds"); do
    for course in "${course_list[@]}"; do
      local n=${#tools[@]} order=()
      for i in $(seq 0 $((n - 1))); do order+=("${tools[$(((i + round - 1) % n))]}"); done
      for tool in "${order[@]}"; do
        # One file: one connection for either curl, and for aria2c -x1.
        [ "$course" = big ] && [ "$tool" = curl-par5 ] && continue
        run_one "$id" "$round" "$course" "$tool"
      done
    done
    echo "line $id: round $round of $rounds done $(date -u +%H:%M:%S), load $(cut -d' ' -f1 /proc/loadavg)" >&2
  done
}

echo "== lines $(date -u +%H:%M:%S)"
started=$(date +%s)
running=0
for line in "${line_list[@]}"; do
  run_line "$line" >"$tmp/log-$line.txt" 2>&1 &
  running=$((running + 1))
  if [ "$running" -ge "$at_once" ]; then wait -n || true; running=$((running - 1)); fi
done
wait || true
for line in "${line_list[@]}"; do grep -v '^$' "$tmp/log-$line.txt" || true; done
echo "== figures (all lines took $(( $(date +%s) - started )) s)"
python3 "$top/bench/delay_line_report.py" "$tmp" "${labels[@]}"
if [ -n "${DELAY_LINE_KEEP:-}" ]; then
  mkdir -p "$DELAY_LINE_KEEP"
  cp "$tmp/courses.json" "$DELAY_LINE_KEEP/"
  for d in "$tmp"/line-*/; do n=$(basename "$d"); mkdir -p "$DELAY_LINE_KEEP/$n"; cp "$d"/results.tsv "$d"/access.log "$d"/ping-* "$DELAY_LINE_KEEP/$n/" 2>/dev/null || true; done
fi
