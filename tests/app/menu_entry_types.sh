#!/usr/bin/env bash
# The menu entry offers "Open with Zandolex" for the picture formats the program reads, HEIF
# and AVIF among them: a HEIF picture made here has a type the entry lists, and the program
# marks it.
#   menu_entry_types.sh DESKTOP_FILE ZANDOLEX_CLI SAMPLES_DIR
set -euo pipefail
desktop=$1 cli=$2 samples=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

desktop-file-validate "$desktop" || fail "desktop-file-validate"
types=";$(sed -n 's/^MimeType=//p' "$desktop")"
for type in image/png image/jpeg image/webp image/tiff image/heif image/avif; do
  [[ $types == *";$type;"* ]] || fail "MimeType lacks $type"
done

command -v heif-enc >/dev/null || fail "heif-enc is missing (tools/deps.sh test installs it)"
heif-enc -o "$work/photo.heic" "$samples/dusk.png" >/dev/null 2>&1 || fail "heif-enc"
# The type the desktop gives the file, as a file manager asks for it.
type=$(gio info -a standard::content-type "$work/photo.heic" | sed -n 's/.*content-type: //p')
[[ $types == *";$type;"* ]] || fail "the entry does not list $type, the desktop's type of a HEIF file"
QT_QPA_PLATFORM=offscreen "$cli" --text "水印" --output-dir "$work/out" "$work/photo.heic" \
  >"$work/cli.log" 2>&1 || { cat "$work/cli.log"; fail "zandolex-cli did not mark the HEIF picture"; }
[ -s "$work/out/photo.jpg" ] || fail "no output for the HEIF picture"
echo "menu entry types: ok"
