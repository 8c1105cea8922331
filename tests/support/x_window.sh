# Shared steps of the end-to-end tests that drive the real window on an X server with xdotool.
# Sourced by a script that defines fail() and sets $work (its temporary folder).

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
