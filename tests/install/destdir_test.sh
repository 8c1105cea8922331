#!/usr/bin/env bash
# Installs the build into a DESTDIR and checks what a user gets: the exact file list, the menu
# entry and metainfo through their validators, man pages that render, completions that load
# and complete, and an installed zandolex-cli that writes into the Pictures folder, never
# beside itself, even as root.
# Usage: destdir_test.sh BUILD_DIR SOURCE_DIR STRICT_CHECK BUILD_CLI
set -uo pipefail
build=$1 src=$2 strict=$3 build_cli=$4
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

root=$work/root
DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }

# 1. Exactly these files, nothing more (no test or bench programs, no stray folders).
expected=$(sort <<'LIST'
usr/bin/zandolex
usr/bin/zandolex-cli
usr/share/applications/io.github.zandolex.Zandolex.desktop
usr/share/bash-completion/completions/zandolex-cli
usr/share/doc/zandolex/changelog.gz
usr/share/doc/zandolex/copyright
usr/share/fish/vendor_completions.d/zandolex-cli.fish
usr/share/icons/hicolor/128x128/apps/zandolex.png
usr/share/icons/hicolor/16x16/apps/zandolex.png
usr/share/icons/hicolor/32x32/apps/zandolex.png
usr/share/icons/hicolor/48x48/apps/zandolex.png
usr/share/icons/hicolor/64x64/apps/zandolex.png
usr/share/icons/hicolor/scalable/apps/zandolex.svg
usr/share/man/man1/zandolex-cli.1.gz
usr/share/man/man1/zandolex.1.gz
usr/share/metainfo/io.github.zandolex.Zandolex.metainfo.xml
usr/share/zsh/vendor-completions/_zandolex-cli
LIST
)
actual=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
if [ "$actual" != "$expected" ]; then
  fail "installed files differ from the list"
  diff <(echo "$expected") <(echo "$actual")
fi
for exe in zandolex zandolex-cli; do
  [ -x "$root/usr/bin/$exe" ] || fail "usr/bin/$exe is not executable"
done

# 2. The validators the desktop and the software centres use.
desktop-file-validate "$root/usr/share/applications/io.github.zandolex.Zandolex.desktop" ||
  fail "desktop-file-validate"
appstreamcli validate --no-net --explain \
  "$root/usr/share/metainfo/io.github.zandolex.Zandolex.metainfo.xml" >"$work/as.log" 2>&1 ||
  { cat "$work/as.log"; fail "appstreamcli validate"; }
grep -qx 'Exec=zandolex %F' "$root/usr/share/applications/io.github.zandolex.Zandolex.desktop" ||
  fail "the menu entry does not start zandolex with the files"

# Each icon is a picture of the size its folder names.
for size in 16 32 48 64 128; do
  icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/zandolex.png
  "$strict" "$icon" || fail "$icon is not a sound PNG"
  got=$(od -An -tu1 -j16 -N8 "$icon" | awk '{print $3*256+$4 "x" $7*256+$8}')
  [ "$got" = "${size}x${size}" ] || fail "$icon is $got"
done
grep -q '<svg' "$root/usr/share/icons/hicolor/scalable/apps/zandolex.svg" || fail "scalable icon"

# 3. Man pages render without warnings, and the generated one lists every option of --help.
for page in zandolex zandolex-cli; do
  file=$root/usr/share/man/man1/$page.1.gz
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2>"$work/man.err")
  [ -s "$work/man.err" ] && { cat "$work/man.err"; fail "man $page warns"; }
  grep -q 'SYNOPSIS\|USAGE\|DESCRIPTION' <<<"$out" || fail "man $page has no body"
  grep -q '水印生成' <<<"$out" || fail "man $page does not say where outputs go"
done
cli_man=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$root/usr/share/man/man1/zandolex-cli.1.gz" 2>/dev/null)
for option in $(QT_QPA_PLATFORM=offscreen "$build_cli" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  grep -q -- "$option" <<<"$cli_man" || fail "man zandolex-cli lacks $option"
done
grep -q 'Files marked at once (default: the number of cores)' <<<"$cli_man" ||
  fail "man zandolex-cli gives this machine's core count as the --jobs default"

# 4. Completion: bash completes the options from --help and the values of --mode; zsh and
# fish load their files.
if [ -f /usr/share/bash-completion/bash_completion ]; then
  bash_out=$(PATH="$root/usr/bin:$PATH" QT_QPA_PLATFORM=offscreen bash --norc -c '
    source /usr/share/bash-completion/bash_completion
    source "'"$root"'/usr/share/bash-completion/completions/zandolex-cli"
    complete_line() {
      COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}; COMPREPLY=()
      _zandolex_cli zandolex-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
      echo "${COMPREPLY[*]}"
    }
    complete_line zandolex-cli --
    complete_line zandolex-cli --text hi --mo
    complete_line zandolex-cli --image m.png --mode ""
    complete_line zandolex-cli --style bold,it
    complete_line zandolex-cli --text hi --on-conflict ""
    complete_line zandolex-cli --text hi --recu')
  line() { sed -n "${1}p" <<<"$bash_out"; }
  for option in --text --image --output-dir --jobs --x --help; do
    grep -qw -- "$option" <<<"$(line 1)" || fail "bash: zandolex-cli --<TAB> lacks $option"
  done
  [ "$(line 2)" = "--mode" ] || fail "bash: --mo completes to '$(line 2)'"
  [ "$(line 3)" = "0 1 2 3 4 5 6 7 8 9 10" ] || fail "bash: --mode values '$(line 3)'"
  [ "$(line 4)" = "bold,italic" ] || fail "bash: --style bold,it completes to '$(line 4)'"
  [ "$(line 5)" = "overwrite skip rename" ] || fail "bash: --on-conflict values '$(line 5)'"
  [ "$(line 6)" = "--recursive" ] || fail "bash: --recu completes to '$(line 6)'"
else
  fail "bash-completion is not installed (tools/deps.sh test installs it)"
fi
if command -v zsh >/dev/null; then
  zsh -n "$root/usr/share/zsh/vendor-completions/_zandolex-cli" || fail "zsh completion syntax"
fi
if command -v fish >/dev/null; then
  fish -n "$root/usr/share/fish/vendor_completions.d/zandolex-cli.fish" || fail "fish syntax"
  fish_out=$(PATH="$root/usr/bin:$PATH" QT_QPA_PLATFORM=offscreen HOME=$work fish --no-config -c \
    "source $root/usr/share/fish/vendor_completions.d/zandolex-cli.fish; complete -C 'zandolex-cli --output'")
  grep -q -- '--output-dir' <<<"$fish_out" || fail "fish: --output does not complete"
  fish_out=$(PATH="$root/usr/bin:$PATH" QT_QPA_PLATFORM=offscreen HOME=$work fish --no-config -c \
    "source $root/usr/share/fish/vendor_completions.d/zandolex-cli.fish; complete -C 'zandolex-cli --on-conflict '")
  grep -q '^rename' <<<"$fish_out" || fail "fish: --on-conflict values '$fish_out'"
fi

# 5. The installed zandolex-cli writes into the user's Pictures folder, quietly, and nothing
# beside itself, even when it may write there (root). Its outputs are the build's, byte for
# byte.
home=$work/home
mkdir -p "$home/Pictures" "$work/reference"
# A sanitizer build needs its options (leak suppressions) to get through env -i.
sanitizer_env=()
for v in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS; do
  [ -n "${!v:-}" ] && sanitizer_env+=("$v=${!v}")
done
run_installed() {
  env -i "${sanitizer_env[@]}" PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config" LANG=C.UTF-8 \
    QT_QPA_PLATFORM=offscreen "$root/usr/bin/zandolex-cli" --text 'Zandolex 水印' "$@"
}
samples=("$src/samples/dusk.png" "$src/samples/meadow.jpg" "$src/samples/mark.png")
QT_QPA_PLATFORM=offscreen "$build_cli" --text 'Zandolex 水印' --output-dir "$work/reference" \
  "${samples[@]}" >/dev/null 2>&1 || fail "the build's zandolex-cli failed"
run_installed "${samples[@]}" >"$work/out" 2>"$work/err"
status=$?
[ $status -eq 0 ] || { cat "$work/err"; fail "installed zandolex-cli exited with $status"; }
[ -s "$work/err" ] && { cat "$work/err"; fail "installed zandolex-cli wrote to standard error"; }
for name in dusk meadow mark; do
  out=$home/Pictures/水印生成/$name.jpg
  [ -f "$out" ] || { fail "no $out"; continue; }
  "$strict" "$out" || fail "$out is not a sound PNG"
  cmp -s "$out" "$work/reference/$name.jpg" || fail "$out differs from the build's output"
done
[ -e "$root/usr/bin/水印生成" ] && fail "the installed copy wrote beside itself"

# Without a Pictures folder the home folder takes them; no Pictures folder is made.
rm -rf "$home/Pictures"
run_installed "${samples[0]}" >/dev/null 2>"$work/err" || fail "run without Pictures failed"
[ -s "$work/err" ] && { cat "$work/err"; fail "run without Pictures warned"; }
[ -f "$home/水印生成/dusk.jpg" ] || fail "no output in the home folder without Pictures"
[ -e "$home/Pictures" ] && fail "a Pictures folder was made"
[ -e "$root/usr/bin/水印生成" ] && fail "the installed copy wrote beside itself"

# A copy of the same program without the installed menu entry beside it is a build-folder
# copy again: outputs beside the program.
mkdir -p "$work/plain/bin"
cp "$root/usr/bin/zandolex-cli" "$work/plain/bin/"
env -i "${sanitizer_env[@]}" PATH=/usr/bin:/bin HOME="$home" QT_QPA_PLATFORM=offscreen \
  "$work/plain/bin/zandolex-cli" --text x "${samples[0]}" >/dev/null 2>&1 ||
  fail "the plain copy failed"
[ -f "$work/plain/bin/水印生成/dusk.jpg" ] || fail "a build-folder copy did not write beside itself"

[ $failures -eq 0 ] && echo "all install checks passed"
exit $((failures > 0))
