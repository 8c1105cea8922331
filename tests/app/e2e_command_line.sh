#!/usr/bin/env bash
# `zandolex --version` and `--help` answer on standard output and exit, with no display to
# open a window on; after "--" the same words are file names again.
#   e2e_command_line.sh ZANDOLEX
set -euo pipefail
app=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
# No display at all: a window could not open, so an answer proves none was tried.
run() { env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb timeout 20 "$@"; }

out=$(run "$app" --version) || fail "--version exited $?"
[ "$out" = "zandolex 1.0.0" ] || fail "--version printed: $out"

out=$(ZANDOLEX_LANG=en run "$app" --help) || fail "--help exited $?"
grep -q '^Usage: zandolex \[' <<<"$out" || fail "English help: $out"
grep -q -- '--version' <<<"$out" || fail "help names no --version: $out"
out=$(ZANDOLEX_LANG=zh run "$app" pictures.png --help) || fail "--help after a name exited $?"
grep -q '^用法：zandolex \[' <<<"$out" || fail "Chinese help: $out"

# A file really named --help: listed, so the window is needed, and here there is none.
if out=$(run "$app" -- --help 2>/dev/null); then fail "'-- --help' was answered: $out"; fi
[ -z "$out" ] || fail "'-- --help' printed: $out"
echo "command line: ok"
