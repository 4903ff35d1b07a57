#!/usr/bin/env bash
# run_script_test.sh: ./run.sh as the README gives it, started from a folder of the user's with a link
# and options: the files land in that folder, none in the checkout, and its output is the program's.
# Usage: run_script_test.sh CHECKOUT FIXTURE_SITE PORT
set -euo pipefail
checkout=$1 site_exe=$2 port=$3
work=$(mktemp -d /tmp/coursedl-run-XXXXXX)
"$site_exe" "$port" 900 >"$work/site.log" 2>&1 &
site=$!
trap 'kill "$site" 2>/dev/null || true; wait "$site" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 100); do grep -q "single video page" "$work/site.log" && break; sleep 0.1; done
grep -q "single video page" "$work/site.log" || { cat "$work/site.log"; exit 1; }

untracked() { git -C "$checkout" status --porcelain --untracked-files=all 2>/dev/null | sort; }
before=$(untracked)
here="$work/我的 下载"
mkdir -p "$here"
status=0
(cd "$here" && "$checkout/run.sh" "http://127.0.0.1:$port/special/sp/singlevariablecalculus.html" -e 2 -q sd) \
  >"$work/out" 2>"$work/err" || status=$?
failures=0
check() {  # DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}
check "status 0 (was $status)" [ "$status" = 0 ]
check "the video in the caller's folder" [ -s "$here/单变量微积分/[第2集]第2讲 - 标清.mp4" ]
check "its two subtitle files there" [ "$(find "$here/单变量微积分" -name '*.srt' | wc -l)" = 2 ]
check "no course folder in the checkout" [ ! -e "$checkout/单变量微积分" ]
check "nothing new in the checkout" [ "$(untracked)" = "$before" ]
check "the closing line on standard output" grep -qF "已成功下载全部视频及字幕" "$work/out"
check "no build line on standard output" bash -c "! grep -qE '^\[ *[0-9]+%\]|Built target' '$work/out'"
if [ "$failures" != 0 ]; then
  echo "--- stdout"; cat "$work/out"; echo "--- stderr"; tail -n 30 "$work/err"
  exit 1
fi
