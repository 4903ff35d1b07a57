#!/usr/bin/env bash
# terminal_test.sh: runs the built program in a real terminal (tmux): answers typed with
# send-keys, the screen read with capture-pane, as a user meets it.
# Usage: terminal_test.sh COURSEDL FIXTURE_SITE PORT
set -euo pipefail
exe=$(realpath "$1") site_exe=$(realpath "$2") port=$3
export LANG=C.UTF-8 LC_ALL=C.UTF-8
work=$(mktemp -d /tmp/coursedl-terminal-XXXXXX)
sock="coursedl-test-$$"
site_url="http://127.0.0.1:$port"
failures=0 passes=0

tm() { tmux -u -L "$sock" "$@"; }
"$site_exe" "$port" 900 >"$work/site.log" 2>&1 &
site=$!
cleanup() {
  tm kill-server 2>/dev/null || true
  kill "$site" 2>/dev/null || true
  wait "$site" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 1 100); do grep -q "single video page" "$work/site.log" && break; sleep 0.1; done
if ! kill -0 "$site" 2>/dev/null || ! grep -q "single video page" "$work/site.log"; then
  echo "the fixture site did not start on port $port:"
  cat "$work/site.log"
  exit 1
fi

# start NAME [COLUMNS] [VARIABLE=VALUE...]: the program in its own window (200 columns unless
# given) and folder, with the variables set; its exit status shows after it ends. The window's
# shell catches Ctrl+C (the program gets it as ever), so it lives on to show that status.
start() {
  local name=$1 columns=${2:-200}
  shift; [ $# -gt 0 ] && shift
  mkdir -p "$work/$name"
  tm new-session -d -s "$name" -x "$columns" -y 80 "trap : INT; cd '$work/$name' && env $* '$exe'; echo \"EXIT=\$?\"; sleep 900"
}
# start_command NAME COMMAND: as start, with the command line given whole (arguments, a shell before it).
start_command() {
  mkdir -p "$work/$1"
  tm new-session -d -s "$1" -x 200 -y 80 "trap : INT; cd '$work/$1' && $2; echo \"EXIT=\$?\"; sleep 900"
}
screen() { tm capture-pane -p -J -S -300 -t "$1"; }
# wait_for NAME TEXT [SECONDS]: TEXT is looked for with the screen's line breaks taken out, so a
# question is found however its line was broken (wine's console breaks a line after as many
# UTF-16 units as the terminal has columns, where the terminal itself wraps by display width).
wait_for() {
  local tries=$(( ${3:-30} * 10 ))
  local shown
  for _ in $(seq 1 "$tries"); do
    shown=$(screen "$1")
    tr -d '\n' <<<"$shown" | grep -qF -- "$2" && return 0
    # The program has ended, or waits at its closing pause: what has not appeared will not (but
    # the end itself may still come after the pause).
    grep -q "^EXIT=" <<<"$shown" && break
    if [[ $2 != EXIT=* && $2 != 请按任意键继续* ]] && grep -v '^$' <<<"$shown" | tail -n 1 | grep -qF "请按任意键继续"; then
      break
    fi
    sleep 0.1
  done
  echo "  '$2' did not appear on the screen of $1:"
  screen "$1" | sed '/^$/d; s/^/  | /'
  return 1
}
answer() { tm send-keys -t "$1" -l -- "$2"; tm send-keys -t "$1" Enter; }
# The program's own children (driver, browser) while it is still running.
program_children() {
  local shell program
  shell=$(tm display-message -p -t "$1" '#{pane_pid}')
  program=$(pgrep -P "$shell" | head -n 1 || true)
  [ -n "$program" ] && pgrep -P "$program" || true
}
run_check() {  # NAME DESCRIPTION COMMAND...
  local name=$1 what=$2
  shift 2
  if "$@"; then passes=$((passes + 1)); echo "ok: $name: $what"
  else failures=$((failures + 1)); echo "FAILED: $name: $what"; fi
}
ask_basics() {  # NAME LINK WORKERS FORMAT
  wait_for "$1" "请输入公开课视频链接或课程列表：" && answer "$1" "$2" &&
    wait_for "$1" "最多同时多少个视频一起下载(默认:5):" && answer "$1" "$3" &&
    wait_for "$1" "(默认:1):" && answer "$1" "$4"
}
paused_without_browser() {
  wait_for "$1" "请按任意键继续. . ." 60 && [ -z "$(program_children "$1")" ]
}
press_key_then_exit() {  # NAME STATUS: one key, no Enter, ends the pause
  tm send-keys -t "$1" x && wait_for "$1" "EXIT=$2" 20
}
count_files() { find "$work/$1" -type f -name "$2" | wc -l; }

# The typical run: a course-intro link, 5 workers, format 1, "1,3-9", the highest quality.
typical() {
  start typical
  ask_basics typical "$site_url/newview/movie/courseintro?newurl=%2Fspecial%2Fcuvocw%2Fsinglevariablecalculus.html&1447983787771" "" "" &&
    wait_for typical "课程: 单变量微积分" && wait_for typical "检测到一共有12集" &&
    wait_for typical "(默认:下载全部):" && answer typical "1,3-9" &&
    wait_for typical "检测到有画质 1.标清 2.高清 3.超清 请选择(默认:最高画质):" && answer typical "" &&
    wait_for typical "已成功下载全部视频及字幕" 60 && paused_without_browser typical &&
    press_key_then_exit typical 0 &&
    [ "$(count_files typical '*超清.mp4')" = 8 ] && [ "$(count_files typical '*字幕.srt')" = 16 ] &&
    [ -f "$work/typical/单变量微积分/[第9集]第9讲 - 超清.mp4" ]
}

progress_line='^\[第[0-9]集\]第[0-9]讲 - 标清\.mp4: [0-9]+\.[0-9]{2}% Speed: [0-9]+\.[0-9]{2}M/S$'
# The live readout of three slow files in a terminal COLUMNS wide: a line per file and the total,
# redrawn in place, no line wider than the terminal, each with its numbers (a name too long for
# the width is shortened in the middle first); then each file's line that stays, with its episode
# number and extension, the link's summary and the closing line, the live lines gone. From 40
# columns on nothing wraps (the folder's path aside): the summary breaks between its parts.
# What follows the download notice: the readout and the lines after it.
after_notice() { sed -n '/^\[若下载速度太快/,$p' | sed '1d; /^$/d'; }
readout() {  # NAME COLUMNS
  local name=$1 columns=$2 shown
  start "$name" "$columns"
  ask_basics "$name" "$site_url/special/sp/slowcourse.html" "3" "" &&
    wait_for "$name" "(默认:下载全部):" && answer "$name" "" &&
    wait_for "$name" "共 (total): 0/6" 30 || return 1
  sleep 1
  shown=$(screen "$name" | after_notice)
  # The three videos, and beside them those of their tracks still in flight or waiting for their
  # video to end (a track's bytes come beside its video; its file ends after the video's).
  local videos tracks
  videos=$(grep -cE '^\[第[0-9].*\.mp4: [0-9]+\.[0-9]%( |$)' <<<"$shown" || true)
  tracks=$(grep -cE '^\[第[0-9].*\.srt: [0-9]+\.[0-9]%( |$)' <<<"$shown" || true)
  [ "$videos" = 3 ] && [ "$tracks" -le 3 ] &&
    [ "$(grep -cE '^共 \(total\): [0-9]/6( |$)' <<<"$shown")" = 1 ] && [ "$(grep -c . <<<"$shown")" = $((videos + tracks + 1)) ] &&
    [ "$(wc -L <<<"$shown")" -lt "$columns" ] || { sed 's/^/  | /' <<<"$shown"; return 1; }
  # Wide enough, the whole name, the bytes and the speed in their units.
  if [ "$columns" -ge 100 ]; then
    [ "$(grep -cE '^\[第[0-9]集\]第[0-9]讲 - 标清\.mp4: [0-9]+\.[0-9]% [0-9.]+ ?[KM]?i?B?/3\.00 MiB [0-9.]+ [KM]?i?B/s 剩余 ' <<<"$shown")" = 3 ] &&
      grep -qE '^共 \(total\): [0-9]/6 个文件 \(files\) [0-9.]+ ?[KM]?i?B?/[0-9.]+ MiB [0-9.]+ [KM]?i?B/s 剩余 \(left\) ' <<<"$shown" ||
      { sed 's/^/  | /' <<<"$shown"; return 1; }
  fi
  wait_for "$name" "已成功下载全部视频及字幕" 60 && paused_without_browser "$name" || return 1
  shown=$(screen "$name" | after_notice)
  # Read with the line breaks taken out: a line wider than the terminal is wrapped, and wine's
  # console breaks it with a real line break the capture cannot join.
  local joined
  joined=$(tr -d '\n' <<<"$shown")
  [ "$(grep -cE '^\[第[0-9]集\].*\.mp4: (100\.0% )?已完成' <<<"$shown")" = 3 ] &&
    [ "$(grep -cE '^\[第[0-9]集\].*\.srt: (100\.0% )?已完成' <<<"$shown")" = 3 ] &&
    grep -qE '汇总 \(summary\): *6 个文件完成 \(files done\), *0 个失败 \(failed\), *[0-9.]+ MiB, *用时 \(time\) [0-9:]+, *平均 \(average\) [0-9.]+ [KM]iB/s已成功下载全部视频及字幕' <<<"$joined" &&
    ! grep -qF "/s 剩余" <<<"$shown" && ! grep -qF "共 (total)" <<<"$shown" &&
    [ "$(grep -c "已成功下载全部视频及字幕" <<<"$shown")" = 1 ] || { sed 's/^/  | /' <<<"$shown"; return 1; }
  if [ "$columns" -ge 40 ]; then
    # The folder's path, from the closing line's "文件在" on, may be wider than the terminal.
    [ "$(sed '/文件在 (files in)/,$d' <<<"$shown" | wc -L)" -lt "$columns" ] || { sed 's/^/  | /' <<<"$shown"; return 1; }
  fi
  # Where the finished lines fit, none is shortened.
  if [ "$columns" -ge 60 ]; then
    [ "$(grep -cE '^\[第[0-9]集\]第[0-9]讲 - 标清\.mp4: 100\.0% 已完成 \(done\) 3\.00 MiB$' <<<"$shown")" = 3 ] ||
      { sed 's/^/  | /' <<<"$shown"; return 1; }
  fi
  press_key_then_exit "$name" 0
}
readout_120() { readout readout120 120; }
readout_80() { readout readout80 80; }
readout_60() { readout readout60 60; }
readout_40() { readout readout40 40; }
readout_24() { readout readout24 24; }

# Ctrl+C during the readout: each file in flight (the videos, and tracks beside them) keeps its last line, as a line that stays, and
# nothing else of the readout is left (no live line, no total, no success line). The status is
# Ctrl+C's: 130 on Linux, STATUS_CONTROL_C_EXIT's low byte (58) from a Windows program under wine.
interrupt() {
  local shown
  start interrupt 80
  ask_basics interrupt "$site_url/special/sp/slowcourse.html" "3" "" &&
    wait_for interrupt "(默认:下载全部):" && answer interrupt "" && wait_for interrupt "共 (total): 0/6" 30 || return 1
  sleep 1
  tm send-keys -t interrupt C-c
  wait_for interrupt "EXIT=" 20 || return 1
  shown=$(screen interrupt | after_notice)
  local tracks
  tracks=$(grep -cE '^\[第[0-9]集\]第[0-9]讲 - 中文字幕\.srt: [0-9]+\.[0-9]% 已中断 \(interrupted\)$' <<<"$shown" || true)
  [ "$(grep -cE '^\[第[0-9]集\]第[0-9]讲 - 标清\.mp4: [0-9]+\.[0-9]% 已中断 \(interrupted\)$' <<<"$shown")" = 3 ] &&
    [ "$tracks" -le 3 ] && [ "$(grep -c . <<<"$shown")" = $((4 + tracks)) ] && grep -qE '^EXIT=(130|58)$' <<<"$shown" ||
    { sed 's/^/  | /' <<<"$shown"; return 1; }
}

# With COURSEDL_PROGRESS=lines, several slow files at once: each progress line stays whole while they interleave.
progress() {
  start progress 200 COURSEDL_PROGRESS=lines
  ask_basics progress "$site_url/special/sp/slowcourse.html" "3" "" &&
    wait_for progress "(默认:下载全部):" && answer progress "" &&
    wait_for progress "已成功下载全部视频及字幕" 60 && paused_without_browser progress || return 1
  local lines files
  lines=$(screen progress | grep -F "Speed:" || true)
  files=$(printf '%s\n' "$lines" | sed -n 's/^\(\[第[0-9]集\]第[0-9]讲 - 标清\.mp4\): [0-9]*\.[0-9][0-9]% Speed: [0-9]*\.[0-9][0-9]M\/S$/\1/p' | sort -u | wc -l)
  # Every line with "Speed:" is a whole progress line, and three files reported.
  [ "$(printf '%s\n' "$lines" | grep -c .)" = "$(printf '%s\n' "$lines" | grep -cE '^\[第[0-9]集\]第[0-9]讲 - 标清\.mp4: [0-9]+\.[0-9]{2}% Speed: [0-9]+\.[0-9]{2}M/S$')" ] &&
    [ "$files" = 3 ] && press_key_then_exit progress 0
}

single() {
  start single
  ask_basics single "$site_url/newview/movie/free?pid=MF750DHJV&mid=MF751IN70" "" "" &&
    wait_for single "检测到有画质 1.标清 2.高清 请选择(默认:最高画质):" && answer single "1" &&
    paused_without_browser single && press_key_then_exit single 0 &&
    [ -f "$work/single/导论 - 标清.mp4" ] && [ -f "$work/single/导论 - 英文字幕.srt" ] &&
    [ "$(find "$work/single" -mindepth 1 -type d | wc -l)" = 0 ]
}

unrecognised() {
  start unrecognised
  ask_basics unrecognised "$site_url/newview/movie/elsewhere" "" "" &&
    wait_for unrecognised "无法识别链接网页，无法下载" && paused_without_browser unrecognised &&
    press_key_then_exit unrecognised 0
}

# A worker count of blanks fails inside the download phase: browser quit, pause, then the report.
failure_inside() {
  start inside
  ask_basics inside "$site_url/special/sp/singlevariablecalculus.html" "  " "2" &&
    wait_for inside "(默认:下载全部):" && answer inside "1" &&
    paused_without_browser inside && ! screen inside | grep -qF "错误" &&
    press_key_then_exit inside 1 && wait_for inside "错误: 不是整数"
}

# A file dropped on the program, its only argument: the window stays open at the end (the pause) only
# where it would close with the program. On Windows (COURSEDL_WINDOWS_EXE names the program's .exe)
# that is when the program is its console's only process, as when Explorer starts it; started from a
# shell (cmd /c) it shares the console with the shell and ends at once. On Linux it never pauses.
dropped() {
  local name
  for name in dropped_alone dropped_shell; do
    mkdir -p "$work/$name"
    printf '%s\n' "$site_url/newview/movie/free?pid=MF750DHJV&mid=MF751IN70" >"$work/$name/links.txt"
  done
  start_command dropped_alone "'$exe' links.txt"
  if [ -z "${COURSEDL_WINDOWS_EXE:-}" ]; then
    wait_for dropped_alone "EXIT=0" 90 && ! screen dropped_alone | grep -qF "请按任意键继续" &&
      [ -f "$work/dropped_alone/导论 - 高清.mp4" ]
    return
  fi
  wait_for dropped_alone "已成功下载全部视频及字幕" 90 && paused_without_browser dropped_alone &&
    press_key_then_exit dropped_alone 0 && [ -f "$work/dropped_alone/导论 - 高清.mp4" ] || return 1
  local windows_exe
  windows_exe=$(printf 'Z:%s' "$COURSEDL_WINDOWS_EXE" | tr / '\\')
  start_command dropped_shell "wine cmd /c '$windows_exe' links.txt"
  wait_for dropped_shell "EXIT=0" 90 && wait_for dropped_shell "已成功下载全部视频及字幕" 1 &&
    ! screen dropped_shell | grep -qF "请按任意键继续" && [ -f "$work/dropped_shell/导论 - 高清.mp4" ]
}

# A quality answer that is no number fails before it: no pause, status 1.
failure_before() {
  start before
  ask_basics before "$site_url/special/sp/singlevariablecalculus.html" "" "" &&
    wait_for before "(默认:下载全部):" && answer before "" &&
    wait_for before "请选择(默认:最高画质):" && answer before "best" &&
    wait_for before "EXIT=1" && wait_for before "错误: 不是整数" && ! screen before | grep -qF "请按任意键继续"
}

# An optional fourth argument picks the cases to run, e.g. "single before".
only=" ${4:-typical progress readout_120 readout_80 readout_60 readout_40 readout_24 interrupt single unrecognised inside before dropped} "
check() {
  [[ "$only" == *" $1 "* ]] || return 0
  run_check "$@"
}
check typical "course-intro link, 1,3-9, highest quality" typical
check progress "COURSEDL_PROGRESS=lines: interleaved progress lines of three downloads" progress
check readout_120 "live readout of three downloads at 120 columns" readout_120
check readout_80 "live readout of three downloads at 80 columns: the summary breaks between its parts" readout_80
check readout_60 "live readout of three downloads at 60 columns" readout_60
check readout_40 "live readout at 40 columns: finished lines keep episode and extension, nothing wraps" readout_40
check readout_24 "live readout at 24 columns: names shortened, numbers kept" readout_24
check interrupt "Ctrl+C during the live readout leaves each file's last line whole" interrupt
check single "single video page into the working folder" single
check unrecognised "unrecognised link, pause, status 0" unrecognised
check inside "failure inside the download phase" failure_inside
check before "failure before the download phase" failure_before
check dropped "a dropped file pauses only where the console closes with the program" dropped
echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
