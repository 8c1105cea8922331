#!/usr/bin/env bash
# The window's run, timed as a user sees it: on its own X server (Xvfb), the files are dropped
# on the list from the end-to-end tests' drag source, the text typed, and the time taken from
# the click on the first "确定" to the appearance of the "信息：" box that ends the run.
#
#   window_run.sh ZANDOLEX DRAG_SOURCE REPEATS FILE...
# Prints "window s: S" for each repeat (and the load average beside it), then checks that
# every file got an output. With CLI set to zandolex-cli, each repeat first times the command
# line on the same files, into the same folder tree and after the same flush to disk, and
# prints "cli s: S": the two differ by up to a tenth with the disk's state alone, so they are
# compared side by side. Exit status 0 when every repeat ran, 1 otherwise.
set -euo pipefail
zandolex=$1 drag_source=$2 repeats=$3
waiter=$(dirname "$drag_source")/zx-bench-window-wait
# Its own X server, scratch folder $work and clean-up, as the end-to-end tests have them.
source "$(dirname "$0")/../tests/support/x_window.sh" "$0" "$@"
export QT_QPA_PLATFORM=xcb
shift 3

# A copy of the program of its own: its outputs go beside it, into 水印生成.
mkdir "$work/bin"
cp "$zandolex" "$work/bin/zandolex"
out="$work/bin/水印生成"

now() { date +%s.%N; }

for repeat in $(seq 1 "$repeats"); do
  rm -rf "$out"
  "$work/bin/zandolex" >"$work/app.log" 2>&1 &
  app_pid=$!
  find_main_window

  drop_from_drag_source "$drag_source" "$@"
  wait "$source_pid" 2>/dev/null || true
  source_pid=""

  type_watermark_text "水印 Zandolex 2026"
  if [ -n "${CLI:-}" ]; then
    rm -rf "$work/cli-out"
    sync
    start=$(now)
    "$CLI" --text "水印 Zandolex 2026" --output-dir "$work/cli-out" "$@" >"$work/cli.log" 2>&1 ||
      fail "the command line failed: $(tail -1 "$work/cli.log")"
    end=$(now)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "cli s: %.3f\n", e - s }'
    [ "$(find "$work/cli-out" -type f | wc -l)" -eq "$#" ] || fail "the command line missed files"
    rm -rf "$work/cli-out"
  fi
  sync
  load=$(cut -d' ' -f1 /proc/loadavg)
  # The click, then the box. A waiter that sleeps in the X server's event queue sees the box
  # mapped; polling with xdotool instead took CPU from the run being timed.
  xdotool mousemove $((wx + 632 + 88)) $((wy + 180 + 16))
  timeout 600 "$waiter" '信息：' >"$work/waiter.log" 2>&1 &
  waiter_pid=$!
  wait_for 10 grep -q '^ready' "$work/waiter.log" || fail "the waiter did not start"
  start=$(now)
  xdotool click 1
  wait "$waiter_pid" || fail "no message box (waiter: $(cat "$work/waiter.log"))"
  end=$(tail -1 "$work/waiter.log")
  awk -v s="$start" -v e="$end" -v l="$load" 'BEGIN { printf "window s: %.3f load %s\n", e - s, l }'
  wait_for 10 xdotool search --onlyvisible --name '^信息：$' || fail "the box is not visible"
  box=$(xdotool search --onlyvisible --name '^信息：$' | head -1)
  xdotool windowfocus --sync "$box" 2>/dev/null || true
  xdotool key Return
  wait_for 10 sh -c "! xdotool search --onlyvisible --name '^信息：\$'" || fail "message stayed"
  [ "$(find "$out" -type f | wc -l)" -eq "$#" ] || fail "not every file has an output in $out"
  xdotool mousemove "$list_x" "$list_y" click 1
  xdotool key Escape
  wait_until_gone "$app_pid"
  wait "$app_pid" || fail "zandolex ended with status $?"
  app_pid=""
done
