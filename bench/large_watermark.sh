#!/usr/bin/env bash
# Many small photos with a large watermark picture, against the same run with a text mark:
# the watermark is decoded, turned and scaled once per run, so the picture mark should cost
# about what the text mark costs. Interleaved runs, each pair in the same moment of the shared
# machine; the ratio of the medians is what counts. From the repository root:
#
#   bash bench/large_watermark.sh
#
# Knobs: COUNT (default 200 photos), SIZE (default 320x240), MARK (default 3200x2400, an
# 8-bit RGBA PNG), ROUNDS (default 5), CLI (a zandolex-cli; default: a Release tree in
# BUILD_DIR, default build-bench). Work files go to bench/work/large-mark (never committed).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work="$root/bench/work/large-mark"
count=${COUNT:-200} size=${SIZE:-320x240} mark=${MARK:-3200x2400} rounds=${ROUNDS:-5}
for tool in convert /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "needs $tool (apt-get install imagemagick time)"; exit 1; }
done
cli=${CLI:-}
if [[ -z $cli ]]; then
    build="${BUILD_DIR:-$root/build-bench}"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZX_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" -j2 --target zandolex-cli >/dev/null
    cli="$build/bin/zandolex-cli"
fi
rm -rf "$work"
mkdir -p "$work/in"
convert -size "$size" gradient:'#d8c8b0-#405060' -attenuate 0.3 +noise Gaussian -quality 90 \
    "$work/seed.jpg"
for i in $(seq -w 1 "$count"); do cp "$work/seed.jpg" "$work/in/p$i.jpg"; done
convert -size "$mark" gradient:'#20a040-#f0e020' -alpha set -channel A -evaluate set 70% \
    +channel -depth 8 "PNG32:$work/mark.png"

# Seconds of wall and of CPU (user + system) of one run, as "WALL CPU".
run() {
    rm -rf "$work/out"
    /usr/bin/time -f '%e %U %S' -o "$work/time" "$cli" "$@" --output-dir "$work/out" "$work/in" \
        >/dev/null
    awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$work/time"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
: >"$work/picture" && : >"$work/text"
for r in $(seq "$rounds"); do
    run --image "$work/mark.png" >>"$work/picture"
    run --text '© Example Shop' >>"$work/text"
done
pw=$(cut -d' ' -f1 "$work/picture" | median) pc=$(cut -d' ' -f2 "$work/picture" | median)
tw=$(cut -d' ' -f1 "$work/text" | median) tc=$(cut -d' ' -f2 "$work/text" | median)
printf '%s photos of %s, median of %s rounds\n' "$count" "$size" "$rounds"
printf '  picture mark (%s): %s s wall, %s s CPU\n' "$mark" "$pw" "$pc"
printf '  text mark:              %s s wall, %s s CPU\n' "$tw" "$tc"
awk -v a="$pw" -v b="$tw" -v c="$pc" -v d="$tc" \
    'BEGIN { printf "  picture / text: %.2f x wall, %.2f x CPU (target: at most 2)\n", a / b, c / d }'
