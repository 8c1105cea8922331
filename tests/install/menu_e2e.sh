#!/usr/bin/env bash
# End to end on a real X server: the installed menu entry is started by gtk-launch with three
# pictures, as a file manager's "Open with" does; a text is typed, "确定" pressed, and the
# outputs must land in the user's Pictures folder, matching zandolex-cli's byte for byte, and
# nothing beside the installed program.
#   menu_e2e.sh BUILD_DIR SAMPLES_DIR STRICT_CHECK BUILD_CLI
set -euo pipefail
build=$1 samples=$2 strict=$3 build_cli=$4

source "$(dirname "$0")/../support/x_window.sh" "$0" "$@"
unset QT_QPA_PLATFORM
command -v gtk-launch >/dev/null || fail "gtk-launch is missing (tools/deps.sh test installs it)"

root=$work/root
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null || fail "cmake --install"
home=$work/home
mkdir -p "$home/Pictures" "$work/pics" "$work/reference"
cp "$samples/dusk.png" "$samples/meadow.jpg" "$samples/mark.png" "$work/pics/"

suppress_dbus_leak

# The desktop finds the entry through XDG_DATA_DIRS and runs its Exec line through PATH.
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
  XDG_DATA_DIRS=$root/usr/share:/usr/share PATH=$root/usr/bin:$PATH \
  gtk-launch io.github.zandolex.Zandolex \
  "$work/pics/dusk.png" "$work/pics/meadow.jpg" "$work/pics/mark.png" >"$work/launch.log" 2>&1 ||
  fail "gtk-launch: $(cat "$work/launch.log")"
find_main_window
app_pid=$(xdotool getwindowpid "$window")
[ "$(readlink "/proc/$app_pid/exe")" = "$root/usr/bin/zandolex" ] ||
  fail "the window is not the installed program: $(readlink "/proc/$app_pid/exe")"

# The watermark text into 编辑框1, then the first "确定"; the rows came from the command line.
# Plain ASCII: xdotool types other characters by remapping a key for each, which a slow
# (sanitized) window can miss; the drop test types CJK text.
type_watermark_text "Zandolex 2026"
confirm_and_dismiss_message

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
wait_until_gone "$app_pid"
app_pid=""
echo "PASS: the menu entry opened 3 pictures; the outputs are in the Pictures folder"
