#!/usr/bin/env bash
# End to end on a real X server: the built window is started the way "Open with" or a shell
# starts it, with pictures named relative to the folder it is started in (one of them not
# ASCII). They must be listed and marked: a text is typed, "确定" pressed, and the outputs
# beside the program must pass the strict reader and equal zandolex-cli's for the same text.
#
#   e2e_open_with.sh ZANDOLEX ZANDOLEX_CLI STRICT_CHECK SAMPLES_DIR
set -euo pipefail
zandolex=$1 cli=$2 strict=$3 samples=$4

if [ -z "${ZX_E2E_ON_XVFB:-}" ]; then
  export ZX_E2E_ON_XVFB=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" "$0" "$@"
fi
export QT_QPA_PLATFORM=xcb

work=$(mktemp -d)
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

wait_for() {
  local seconds=$1; shift
  local tries=$((seconds * 10))
  until "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

# A copy of the program in a folder of its own keeps its outputs here.
mkdir -p "$work/bin" "$work/pics/sub" "$work/reference"
cp "$zandolex" "$work/bin/zandolex"
cp "$samples/dusk.png" "$work/pics/黄昏 dusk.png"
cp "$samples/meadow.jpg" "$work/pics/sub/meadow.jpg"
out="$work/bin/水印生成"

if [ -n "${LSAN_OPTIONS:-}" ]; then
  base=$(printf '%s\n' "$LSAN_OPTIONS" | tr ':' '\n' | sed -n 's/^suppressions=//p' | head -1)
  { [ -n "$base" ] && cat "$base"; echo "leak:libdbus-1.so"; } >"$work/lsan.supp"
  export LSAN_OPTIONS="$LSAN_OPTIONS:suppressions=$work/lsan.supp"
fi

(cd "$work/pics" && exec ../bin/zandolex "黄昏 dusk.png" sub/meadow.jpg) >"$work/app.log" 2>&1 &
app_pid=$!
wait_for 30 xdotool search --onlyvisible --name '^ZandolexV1\.0' || fail "no window"
window=$(xdotool search --onlyvisible --name '^ZandolexV1\.0' | head -1)
eval "$(xdotool getwindowgeometry --shell "$window")"
wx=$X wy=$Y

# Plain ASCII text: typing other characters remaps keys, which a slow window can miss.
xdotool mousemove $((wx + 680 + 64)) $((wy + 136 + 16)) click 1
sleep 0.3
xdotool type --delay 40 "Open with"
sleep 0.5
xdotool mousemove $((wx + 632 + 88)) $((wy + 180 + 16)) click 1
wait_for 120 xdotool search --onlyvisible --name '^信息：$' || fail "no message after the run"
box=$(xdotool search --onlyvisible --name '^信息：$' | head -1)
xdotool windowfocus --sync "$box" 2>/dev/null || true
xdotool key Return
wait_for 10 sh -c "! xdotool search --onlyvisible --name '^信息：\$'" || fail "message not dismissed"

"$cli" --text "Open with" --output-dir "$work/reference" "$work/pics/黄昏 dusk.png" \
  "$work/pics/sub/meadow.jpg" >/dev/null 2>&1 || fail "zandolex-cli failed"
for name in "黄昏 dusk" meadow; do
  [ -s "$out/$name.jpg" ] || fail "no output $out/$name.jpg: $(ls "$out" 2>&1)"
  "$strict" "$out/$name.jpg" || fail "$name.jpg is not a sound PNG"
  cmp -s "$out/$name.jpg" "$work/reference/$name.jpg" || fail "$name.jpg differs from zandolex-cli's"
done
[ "$(find "$out" -type f | wc -l)" -eq 2 ] || fail "unexpected files in $out: $(ls "$out")"

xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key Escape
for _ in $(seq 1 200); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$app_pid" 2>/dev/null && fail "the window did not close on Esc"
app_pid=""
echo "PASS: two pictures named relative to the starting folder were listed and marked"
