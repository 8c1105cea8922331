#!/bin/bash
# Kills zandolex-cli at random moments of runs over existing outputs (SIGKILL mostly, a few
# SIGTERM and SIGINT), then lets one run complete. The output folder must then hold only
# complete outputs, each read by the strict PNG reader, and no other file.
# Usage: kill_test.sh ZANDOLEX_CLI STRICT_CHECK SAMPLES_DIR
set -u
cli=$1 check=$2 samples=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/out"
expected=()
for i in $(seq 1 12); do
    cp "$samples/meadow.jpg" "$work/in/m$i.jpg"
    cp "$samples/dusk.png" "$work/in/d$i.png"
    expected+=("m$i.jpg" "d$i.jpg")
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
    run &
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
