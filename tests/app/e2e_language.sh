#!/usr/bin/env bash
# End to end on a real X server: the window's language as the locale and ZANDOLEX_LANG choose
# it. An English locale gets the English title, ZANDOLEX_LANG overrides the locale either way,
# and a locale without a translation keeps the Chinese title.
#
#   e2e_language.sh ZANDOLEX
set -euo pipefail
zandolex=$1

source "$(dirname "$0")/../support/x_window.sh" "$0" "$@"
export QT_QPA_PLATFORM=xcb

suppress_dbus_leak
mkdir -p "$work/bin"
cp "$zandolex" "$work/bin/zandolex"

english='^ZandolexV1\.0   by: Tivernak      How to use: '
chinese='^ZandolexV1\.0   by：Tivernak      使用说明：'
#        LANG          ZANDOLEX_LANG  title
cases=("en_US.UTF-8  -   $english"
       "en_GB.UTF-8  zh  $chinese"
       "zh_CN.UTF-8  -   $chinese"
       "de_DE.UTF-8  -   $chinese"
       "C            en  $english"
       "zh_CN.UTF-8  en  $english")
for row in "${cases[@]}"; do
  read -r lang override title <<<"$row"
  [ "$override" = - ] && override=""
  env -u LC_ALL -u LC_MESSAGES LANG="$lang" ZANDOLEX_LANG="$override" "$work/bin/zandolex" \
    >"$work/app.log" 2>&1 &
  app_pid=$!
  find_main_window
  name=$(xdotool getwindowname "$window")
  [[ "$name" =~ $title ]] || fail "LANG=$lang ZANDOLEX_LANG=$override: title \"$name\""
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool key Escape
  wait_until_gone "$app_pid"
  app_pid=""
done
echo "PASS: the locale and ZANDOLEX_LANG chose the window's language"
