# Shared steps of the end-to-end tests that drive the real window on an X server with xdotool.
# Sourced first thing by a script, with the script's own command line as its arguments
# ("$0" "$@"): the script then runs again under an X server of its own unless it already does,
# and gets a scratch folder $work, fail(), and the programs it starts ($app_pid, and
# $source_pid for a drag source) stopped when it ends.

if [ -z "${ZX_E2E_ON_XVFB:-}" ]; then
  export ZX_E2E_ON_XVFB=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" "$@"
fi

work=$(mktemp -d)
app_pid="" source_pid=""
cleanup() {
  [ -n "$source_pid" ] && kill "$source_pid" 2>/dev/null
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The window's stored settings come from the test's folder, never from the user's.
export XDG_CONFIG_HOME="$work/config"

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1; shift
  local tries=$((seconds * 10))
  until "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

# Under the sanitizers: the X platform plugin's D-Bus connection keeps an allocation for the
# life of the process, as Qt's and fontconfig's do.
suppress_dbus_leak() {
  [ -n "${LSAN_OPTIONS:-}" ] || return 0
  local base
  base=$(printf '%s\n' "$LSAN_OPTIONS" | tr ':' '\n' | sed -n 's/^suppressions=//p' | head -1)
  { [ -n "$base" ] && cat "$base"; echo "leak:libdbus-1.so"; } >"$work/lsan.supp"
  export LSAN_OPTIONS="$LSAN_OPTIONS:suppressions=$work/lsan.supp"
}

# Waits for the main window and sets $window, $wx and $wy (and WIDTH, HEIGHT).
find_main_window() {
  wait_for 30 xdotool search --onlyvisible --name '^ZandolexV1\.0' || fail "no window"
  window=$(xdotool search --onlyvisible --name '^ZandolexV1\.0' | head -1)
  eval "$(xdotool getwindowgeometry --shell "$window")"
  wx=$X wy=$Y
}

# Drops the files $2... on the window's list from the drag source $1: starts it, presses on
# it, moves onto the middle of the list in steps and releases. Sets $list_x and $list_y, and
# leaves the source running in $source_pid.
drop_from_drag_source() {
  local drag_source=$1; shift
  "$drag_source" 20 20 "$@" >"$work/source.log" 2>&1 &
  source_pid=$!
  wait_for 30 grep -q '^ready' "$work/source.log" || fail "drag source did not start"
  wait_for 10 xdotool search --onlyvisible --name '^zx drag source$' || fail "no drag source window"
  list_x=$((wx + 8 + 288)) list_y=$((wy + 8 + 208))
  xdotool mousemove 80 80
  sleep 0.3
  xdotool mousedown 1
  wait_for 20 grep -q '^dragging' "$work/source.log" || fail "the press started no drag"
  sleep 0.3
  local step
  for step in 1 2 3 4 5 6 7 8 9 10; do
    xdotool mousemove $((80 + (list_x - 80) * step / 10)) $((80 + (list_y - 80) * step / 10))
    sleep 0.1
  done
  sleep 0.3
  xdotool mouseup 1
  wait_for 20 grep -q '^dropped' "$work/source.log" || fail "the drag did not end"
  grep -q '^dropped [1-4]$' "$work/source.log" || fail "the drop was refused: $(cat "$work/source.log")"
}

# Types $1 into 编辑框1.
type_watermark_text() {
  xdotool mousemove $((wx + 680 + 64)) $((wy + 136 + 16)) click 1
  sleep 0.3
  xdotool type --delay 40 "$1"
  sleep 0.5
}

# Presses the first "确定" and waits for the run's message, which gets the focus.
confirm_and_wait_for_message() {
  xdotool mousemove $((wx + 632 + 88)) $((wy + 180 + 16)) click 1
  wait_for 120 xdotool search --onlyvisible --name '^信息：$' || fail "no message after the run"
  local box
  box=$(xdotool search --onlyvisible --name '^信息：$' | head -1)
  xdotool windowfocus --sync "$box" 2>/dev/null || true
}

# Presses the first "确定", waits for the run's message and dismisses it with Return.
confirm_and_dismiss_message() {
  confirm_and_wait_for_message
  xdotool key Return
  wait_for 10 sh -c "! xdotool search --onlyvisible --name '^信息：\$'" ||
    fail "message not dismissed"
}

# Waits up to 20 s for process $1 to end after Esc.
wait_until_gone() {
  for _ in $(seq 1 200); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  fail "the window did not close on Esc"
}
