#!/usr/bin/env bash
# End to end on a real X server: the built window gets files dropped on its list through
# XDND from a drag source, as from a file manager; then the first "确定" is clicked, the
# message read (its last line names the output folder) and its "打开文件夹" pressed, the
# outputs checked, and the window closed with Esc.
#
#   e2e_drop.sh ZANDOLEX DRAG_SOURCE SAMPLES_DIR STRICT_CHECK
# Starts its own X server (xvfb-run -a). With ZX_E2E_SCREENSHOT=FILE it also saves a picture
# of the window with the rows listed.
set -euo pipefail
zandolex=$1 drag_source=$2 samples=$3 strict=$4

source "$(dirname "$0")/../support/x_window.sh" "$0" "$@"
export QT_QPA_PLATFORM=xcb

# The program folder is where the binary lies: a copy of its own keeps the outputs here.
mkdir "$work/bin" "$work/pics"
cp "$zandolex" "$work/bin/zandolex"
cp "$samples/dusk.png" "$work/pics/黄昏 dusk.png"
cp "$samples/meadow.jpg" "$work/pics/meadow.jpg"
cp "$samples/mark.png" "$work/pics/mark.png"
out="$work/bin/水印生成"

suppress_dbus_leak

# The desktop's opener, replaced by one that only notes what it was asked to open.
mkdir "$work/fakebin"
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s/opened"\n' "$work" >"$work/fakebin/xdg-open"
chmod +x "$work/fakebin/xdg-open"

PATH="$work/fakebin:$PATH" "$work/bin/zandolex" >"$work/app.log" 2>&1 &
app_pid=$!
find_main_window
echo "window at $wx,$wy size ${WIDTH}x$HEIGHT"

# Press on the source, move onto the middle of the list in steps, release.
drop_from_drag_source "$drag_source" "$work/pics/黄昏 dusk.png" "$work/pics/meadow.jpg" \
  "$work/pics/mark.png"

# The watermark text into 编辑框1.
type_watermark_text "水印 Zandolex"
if [ -n "${ZX_E2E_SCREENSHOT:-}" ]; then
  import -window root -crop "${WIDTH}x${HEIGHT}+$wx+$wy" +repage "$ZX_E2E_SCREENSHOT"
fi

# The first "确定", then the message: copied as a user copies it, it ends with the folder.
confirm_and_wait_for_message
xdotool key ctrl+c
sleep 0.5
"$drag_source" --clipboard >"$work/message.txt" 2>/dev/null || fail "no clipboard"
grep -qx '完成' "$work/message.txt" || fail "no 完成 in the message: $(cat "$work/message.txt")"
grep -qxF "输出文件夹：$out" "$work/message.txt" ||
  fail "no folder line in the message: $(cat "$work/message.txt")"
# From 确定, the default button, Shift+Tab goes to 打开文件夹; Space presses it.
xdotool key shift+Tab
sleep 0.2
xdotool key space
wait_for 10 sh -c "! xdotool search --onlyvisible --name '^信息：\$'" || fail "message not dismissed"
wait_for 10 test -s "$work/opened" || fail "打开文件夹 opened nothing"
opened=$(printf '%b' "$(sed 's/%/\\x/g' "$work/opened")")
[ "$opened" = "file://$out" ] || fail "打开文件夹 opened $opened, not $out"

# Every dropped picture has its output: PNG data under the base name with ".jpg".
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{print ($1*2^24+$2*2^16+$3*2^8+$4) "x" ($5*2^24+$6*2^16+$7*2^8+$8)}'; }
for name in "黄昏 dusk" meadow mark; do
  file="$out/$name.jpg"
  [ -s "$file" ] || fail "no output $file"
  [ "$(od -An -tx1 -N8 "$file" | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$file is no PNG"
  "$strict" "$file" || fail "$file is not a sound PNG"
done
[ "$(png_size "$out/黄昏 dusk.jpg")" = "$(png_size "$samples/dusk.png")" ] || fail "dusk size"
[ "$(png_size "$out/mark.jpg")" = "$(png_size "$samples/mark.png")" ] || fail "mark size"
[ "$(find "$out" -type f | wc -l)" -eq 3 ] || fail "unexpected files in $out: $(ls "$out")"

# Esc closes the window and the program ends normally.
xdotool mousemove "$list_x" "$list_y" click 1
xdotool key Escape
status=0
wait_until_gone "$app_pid"
wait "$app_pid" || status=$?
app_pid=""
[ "$status" -eq 0 ] || fail "zandolex ended with status $status: $(cat "$work/app.log")"
echo "PASS: 3 files dropped through XDND, marked and written to $out"
