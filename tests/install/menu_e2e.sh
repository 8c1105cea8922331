#!/usr/bin/env bash
# End to end on a real X server: the installed menu entry is started by gtk-launch with three
# pictures, as a file manager's "Open with" does; a text is typed, "确定" pressed, and the
# outputs must land in the user's Pictures folder, matching zandolex-cli's byte for byte, and
# nothing beside the installed program.
#   menu_e2e.sh BUILD_DIR SAMPLES_DIR STRICT_CHECK BUILD_CLI
set -euo pipefail
build=$1 samples=$2 strict=$3 build_cli=$4

if [ -z "${ZX_E2E_ON_XVFB:-}" ]; then
  export ZX_E2E_ON_XVFB=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" "$0" "$@"
fi
unset QT_QPA_PLATFORM

work=$(mktemp -d)
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v gtk-launch >/dev/null || fail "gtk-launch is missing (tools/deps.sh test installs it)"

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

root=$work/root
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null || fail "cmake --install"
home=$work/home
mkdir -p "$home/Pictures" "$work/pics" "$work/reference"
cp "$samples/dusk.png" "$samples/meadow.jpg" "$samples/mark.png" "$work/pics/"

# Under the sanitizers: the X platform plugin's D-Bus connection keeps an allocation for the
# life of the process, as Qt's and fontconfig's do.
if [ -n "${LSAN_OPTIONS:-}" ]; then
  base=$(printf '%s\n' "$LSAN_OPTIONS" | tr ':' '\n' | sed -n 's/^suppressions=//p' | head -1)
  { [ -n "$base" ] && cat "$base"; echo "leak:libdbus-1.so"; } >"$work/lsan.supp"
  export LSAN_OPTIONS="$LSAN_OPTIONS:suppressions=$work/lsan.supp"
fi

# The desktop finds the entry through XDG_DATA_DIRS and runs its Exec line through PATH.
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
  XDG_DATA_DIRS=$root/usr/share:/usr/share PATH=$root/usr/bin:$PATH \
  gtk-launch io.github.zandolex.Zandolex \
  "$work/pics/dusk.png" "$work/pics/meadow.jpg" "$work/pics/mark.png" >"$work/launch.log" 2>&1 ||
  fail "gtk-launch: $(cat "$work/launch.log")"
wait_for 30 xdotool search --onlyvisible --name '^ZandolexV1\.0' || fail "no window"
window=$(xdotool search --onlyvisible --name '^ZandolexV1\.0' | head -1)
app_pid=$(xdotool getwindowpid "$window")
[ "$(readlink "/proc/$app_pid/exe")" = "$root/usr/bin/zandolex" ] ||
  fail "the window is not the installed program: $(readlink "/proc/$app_pid/exe")"
eval "$(xdotool getwindowgeometry --shell "$window")"
wx=$X wy=$Y

# The watermark text into 编辑框1, then the first "确定"; the rows came from the command line.
# Plain ASCII: xdotool types other characters by remapping a key for each, which a slow
# (sanitized) window can miss; the drop test types CJK text.
xdotool mousemove $((wx + 680 + 64)) $((wy + 136 + 16)) click 1
sleep 0.3
xdotool type --delay 40 "Zandolex 2026"
sleep 0.5
xdotool mousemove $((wx + 632 + 88)) $((wy + 180 + 16)) click 1
wait_for 120 xdotool search --onlyvisible --name '^信息：$' || fail "no message after the run"
box=$(xdotool search --onlyvisible --name '^信息：$' | head -1)
xdotool windowfocus --sync "$box" 2>/dev/null || true
xdotool key Return
wait_for 10 sh -c "! xdotool search --onlyvisible --name '^信息：\$'" || fail "message not dismissed"

"$build_cli" --text "Zandolex 2026" --output-dir "$work/reference" "$work/pics/"* >/dev/null 2>&1 ||
  fail "the build's zandolex-cli failed"
out=$home/Pictures/水印生成
for name in dusk meadow mark; do
  [ -s "$out/$name.jpg" ] || fail "no output $out/$name.jpg"
  "$strict" "$out/$name.jpg" || fail "$out/$name.jpg is not a sound PNG"
  cmp -s "$out/$name.jpg" "$work/reference/$name.jpg" || fail "$name.jpg differs from zandolex-cli's"
done
[ "$(find "$out" -type f | wc -l)" -eq 3 ] || fail "unexpected files in $out: $(ls "$out")"
[ -e "$root/usr/bin/水印生成" ] && fail "the installed window wrote beside itself"

xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key Escape
for _ in $(seq 1 200); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$app_pid" 2>/dev/null && fail "the window did not close on Esc"
app_pid=""
echo "PASS: the menu entry opened 3 pictures; the outputs are in the Pictures folder"
