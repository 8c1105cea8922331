#!/bin/bash
# Kills zandolex-cli at random moments of runs over existing outputs (SIGKILL mostly, a few
# SIGTERM and SIGINT), then lets one run complete. The output folder must then hold only
# complete outputs, each read by the strict PNG reader, and no other file.
# Usage: kill_test.sh ZANDOLEX_CLI STRICT_CHECK NOISE_PICTURE
set -u
cli=$1 check=$2 noise=$3
# On the disk the build is on, not a tmpfs: there writes and flushes take real time.
work=$(mktemp -d "$PWD/kill_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/out"
expected=()
# Noise does not compress: outputs of several MB each.
QT_QPA_PLATFORM=offscreen "$noise" 1200 900 "$work/in/n1.png" || exit 1
expected=(n1.jpg)
for i in $(seq 2 8); do
    cp "$work/in/n1.png" "$work/in/n$i.png"
    expected+=("n$i.jpg")
done
run() { "$cli" --jobs 2 --text 水印 --output-dir "$work/out" "$work/in" 2>>"$work/log"; }

start=$(date +%s%N)
run || { echo "the first run failed"; cat "$work/log"; exit 1; }
# The kills land anywhere within the length of a whole run (at least 10 ms).
span=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$span" -ge 10 ] || span=10
signals=(KILL KILL KILL KILL KILL KILL KILL KILL KILL KILL KILL KILL KILL KILL KILL KILL KILL
         KILL KILL KILL TERM INT TERM INT)
for signal in "${signals[@]}"; do
    # The program itself, not a subshell around it, is what the signal must reach.
    "$cli" --jobs 2 --text 水印 --output-dir "$work/out" "$work/in" 2>>"$work/log" &
    pid=$!
    ms=$(( (RANDOM * 32768 + RANDOM) % span ))
    sleep "$((ms / 1000)).$(printf '%03d' $((ms % 1000)))"
    kill -s "$signal" "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
done
# Whatever was killed mid-write, every visible output is whole (old or new).
"$check" "$work/out"/*.jpg || { echo "a visible output is not whole"; exit 1; }
run || { echo "the last run failed"; cat "$work/log"; exit 1; }

found=$(cd "$work/out" && ls -A | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
if [ "$found" != "$wanted" ]; then
    echo "the output folder holds other files:"
    diff <(echo "$wanted") <(echo "$found")
    exit 1
fi
"$check" "$work/out"/*.jpg || exit 1
echo "24 interrupted runs, then only complete outputs"
