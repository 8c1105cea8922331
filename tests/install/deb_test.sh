#!/usr/bin/env bash
# Builds the .deb, installs it with apt-get as a fresh machine would, runs /usr/bin/zandolex-cli
# on the sample pictures as a normal user, checks the outputs in that user's Pictures folder,
# and removes the package again, also when a check fails. Needs root; changes the system, so
# it runs from tools/test.sh only, never from ctest.
set -uo pipefail
cd "$(dirname "$0")/../.."
src=$PWD
if [ "$(id -u)" -ne 0 ]; then
  echo "deb test: skipped (needs root)"
  exit 0
fi
# One package test at a time on this machine: they share the system's package database.
exec 9>/var/lock/zandolex-deb-test.lock
flock -w 900 9 || { echo "FAIL: another package test holds the lock"; exit 1; }
# What a run has put on the system, for the clean-up of a run that was killed outright.
leftover=/var/tmp/zandolex-deb-test.leftover
remove_ours() {
  timeout 300 env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq zandolex >/dev/null 2>&1
  local u
  for u in $(cat "$leftover" 2>/dev/null); do userdel -r "$u" >/dev/null 2>&1; done
  rm -f "$leftover"
}
[ -f "$leftover" ] && { echo "deb test: removing what a killed run left"; remove_ours; }
if dpkg-query -W -f='${Status}' zandolex 2>/dev/null | grep -q 'install ok installed'; then
  echo "FAIL: zandolex is already installed here; this test will not replace or remove it"
  exit 1
fi

work=$(mktemp -d)
user=""
cleanup() {
  [ -f "$leftover" ] && remove_ours
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

timeout 1800 bash tools/package.sh >"$work/package.log" 2>&1 ||
  { tail -30 "$work/package.log"; echo "FAIL: tools/package.sh"; exit 1; }
deb=$(ls build-package/zandolex_*.deb)
# Debian's own checks: no errors (warnings are reported, not fatal).
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || fail "lintian reports errors for $deb"
grep -v 'running with root privileges' "$work/lintian.log" || true
touch "$leftover"
timeout 600 env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$deb" >"$work/apt.log" 2>&1 ||
  { tail -30 "$work/apt.log"; echo "FAIL: apt-get install ./$deb"; exit 1; }

# A throwaway normal user with a Pictures folder, as a desktop account has.
user=zxdebtest$$
echo "$user" >>"$leftover"
useradd -m -s /bin/bash "$user" || { echo "FAIL: useradd"; exit 1; }
home=$(getent passwd "$user" | cut -d: -f6)
runuser -u "$user" -- mkdir -p "$home/Pictures"
cp samples/dusk.png samples/meadow.jpg samples/mark.png "$work/"
chmod 755 "$work"; chmod 644 "$work"/*.png "$work"/*.jpg
timeout 300 runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 \
  QT_QPA_PLATFORM=offscreen /usr/bin/zandolex-cli --text 'Zandolex 水印' \
  "$work/dusk.png" "$work/meadow.jpg" "$work/mark.png" >"$work/out" 2>"$work/err"
status=$?
[ $status -eq 0 ] || fail "zandolex-cli exited with $status"
[ -s "$work/err" ] && { cat "$work/err"; fail "zandolex-cli wrote to standard error"; }
# tools/test.sh has built the tests by now: the strict PNG reader and the build's own
# zandolex-cli, whose outputs the package's must match byte for byte.
strict=build-test-plain/bin/zx_strict_check
build_cli=build-test-plain/bin/zandolex-cli
[ -x "$strict" ] && [ -x "$build_cli" ] || fail "no $strict or $build_cli: run tools/test.sh"
mkdir "$work/reference"
QT_QPA_PLATFORM=offscreen "$build_cli" --text 'Zandolex 水印' --output-dir "$work/reference" \
  "$work/dusk.png" "$work/meadow.jpg" "$work/mark.png" >/dev/null 2>&1 ||
  fail "the build's zandolex-cli failed"
for name in dusk meadow mark; do
  out=$home/Pictures/水印生成/$name.jpg
  [ -f "$out" ] || { fail "no $out"; continue; }
  [ "$(stat -c %U "$out")" = "$user" ] || fail "$out is not the user's"
  "$strict" "$out" || fail "$out is not a sound PNG"
  cmp -s "$out" "$work/reference/$name.jpg" || fail "$out differs from the build's output"
done
# shlibdeps found the libraries the programs link.
depends=$(dpkg-query -W -f='${Depends}' zandolex)
for lib in libqt6core6 libqt6gui6 libqt6widgets6 libdeflate0 qt6-qpa-plugins qt6-wayland; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
[ -e /usr/bin/水印生成 ] && fail "the installed copy wrote into /usr/bin"
man -w zandolex-cli >/dev/null 2>&1 || fail "man zandolex-cli finds no page"
[ -f /usr/share/applications/io.github.zandolex.Zandolex.desktop ] || fail "no menu entry"

# Removing the package leaves none of its files.
files=$(dpkg -L zandolex | while read -r f; do [ -f "$f" ] && echo "$f"; done)
timeout 300 env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq zandolex >/dev/null 2>&1 ||
  fail "apt-get remove zandolex"
for f in $files; do [ -e "$f" ] && fail "$f is left after removal"; done

[ $failures -eq 0 ] && echo "deb test: installed, ran as $user, removed: all checks passed"
exit $((failures > 0))
