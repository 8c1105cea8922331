#!/usr/bin/env bash
# The end message of a run through the real window, read back, on a real X server and under a
# headless Wayland compositor: its words, and that it belongs to the main window. And the
# settings dialog's preview on an X screen scaled 2x.
#   e2e_end_message.sh ZX_APP_TESTS
set -euo pipefail
tests=$1
test_name=RunTest.EndMessageCountsTheRunAndBelongsToTheWindow
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
weston_pid=""
cleanup() {
  [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Under the sanitizers: the display platforms' D-Bus and Wayland connections keep allocations
# for the life of the process, as the X end-to-end tests already allow for D-Bus.
if [ -n "${LSAN_OPTIONS:-}" ]; then
  base=$(printf '%s\n' "$LSAN_OPTIONS" | tr ':' '\n' | sed -n 's/^suppressions=//p' | head -1)
  { [ -n "$base" ] && cat "$base"; echo "leak:libdbus-1.so"; echo "leak:libwayland-client.so"
    echo "leak:libQt6WaylandClient.so"; } >"$work/lsan.supp"
  export LSAN_OPTIONS="$LSAN_OPTIONS:suppressions=$work/lsan.supp"
fi

# Gtest prints "[  PASSED  ] 1 test." only when the one test ran and passed.
check() { grep -q '^\[  PASSED  \] 1 test' "$1" || { cat "$1"; fail "$2"; }; }

xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
  env ZX_APP_TEST_PLATFORM=xcb "$tests" --gtest_filter="$test_name" >"$work/x.log" 2>&1 || true
check "$work/x.log" "on X"
# The settings dialog's preview on a screen scaled 2x: drawn for the screen's pixels.
xvfb-run -a -s "-screen 0 1920x1200x24 -nolisten tcp -noreset" \
  env ZX_APP_TEST_PLATFORM=xcb QT_SCALE_FACTOR=2 "$tests" \
  --gtest_filter=MarkSettingsTest.PreviewIsDrawnForTheScreensOwnPixels >"$work/x2.log" 2>&1 || true
check "$work/x2.log" "preview on X scaled 2x"

command -v weston >/dev/null || fail "weston is missing (tools/deps.sh test installs it)"
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
socket=zx-end-message-$$
weston --backend=headless-backend.so --socket="$socket" --idle-time=0 \
  >"$work/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/$socket" ] && break; sleep 0.1; done
[ -S "$XDG_RUNTIME_DIR/$socket" ] || { cat "$work/weston.log"; fail "weston did not start"; }
WAYLAND_DISPLAY=$socket ZX_APP_TEST_PLATFORM=wayland \
  "$tests" --gtest_filter="$test_name" >"$work/wayland.log" 2>&1 || true
check "$work/wayland.log" "under Wayland"
echo "end message on X and Wayland: ok"
