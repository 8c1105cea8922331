#!/usr/bin/env bash
# End to end on a real X server: the built window is started the way "Open with" or a shell
# starts it, with pictures named relative to the folder it is started in (one of them not
# ASCII) and a folder that stands for the pictures inside it. They must be listed and marked: a text is typed, "确定" pressed, and the outputs
# beside the program must pass the strict reader and equal zandolex-cli's for the same text.
#
#   e2e_open_with.sh ZANDOLEX ZANDOLEX_CLI STRICT_CHECK SAMPLES_DIR
set -euo pipefail
zandolex=$1 cli=$2 strict=$3 samples=$4

source "$(dirname "$0")/../support/x_window.sh" "$0" "$@"
export QT_QPA_PLATFORM=xcb

# A copy of the program in a folder of its own keeps its outputs here.
mkdir -p "$work/bin" "$work/pics/sub" "$work/reference"
cp "$zandolex" "$work/bin/zandolex"
cp "$samples/dusk.png" "$work/pics/黄昏 dusk.png"
cp "$samples/meadow.jpg" "$work/pics/sub/meadow.jpg"
echo "no picture" >"$work/pics/sub/notes.txt"
out="$work/bin/水印生成"

suppress_dbus_leak

(cd "$work/pics" && exec ../bin/zandolex "黄昏 dusk.png" sub) >"$work/app.log" 2>&1 &
app_pid=$!
find_main_window

# Plain ASCII text: typing other characters remaps keys, which a slow window can miss.
type_watermark_text "Open with"
confirm_and_dismiss_message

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
wait_until_gone "$app_pid"
app_pid=""
echo "PASS: a picture and a folder named relative to the starting folder were listed and marked"
