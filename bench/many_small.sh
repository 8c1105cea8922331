#!/usr/bin/env bash
# Many small pictures through --files-from on one machine: wall time against CPU time (a
# CPU-bound run has CPU time near cores x wall time), then the same list split into two shards
# run at once; and, for comparison, the single run into /dev/shm, where writing an output
# costs no disk flush. From the repository root:
#
#   bash bench/many_small.sh
#
# Knobs: COUNT (default 10000 pictures), SIZE (default 200x150), CLI (a zandolex-cli to use;
# default: build a Release tree in BUILD_DIR, default build-bench). Pictures, outputs and
# reports go to bench/work/many (never committed); the figures are printed and written to
# bench/RESULTS-many.md. ONE_RUN=1 stops after the single run (bench/run.sh takes its
# wall and CPU time from bench/work/many/one.time) and writes no results file.
set -euo pipefail

main() {
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work="$root/bench/work/many"
count=${COUNT:-10000}
size=${SIZE:-200x150}
say() { printf '== %s\n' "$*" >&2; }

for tool in convert /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "needs $tool (apt-get install imagemagick time)"; exit 1; }
done
cli=${CLI:-}
if [[ -z $cli ]]; then
    build="${BUILD_DIR:-$root/build-bench}"
    say "building zandolex-cli (Release) in $build"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZX_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" -j2 --target zandolex-cli >/dev/null
    cli=$(find "$build" -name zandolex-cli -type f -perm -u+x | head -n 1)
fi

rm -rf "$work"
mkdir -p "$work/in"
say "making $count pictures of $size"
# Product shots: a gradient with a little noise, as JPEG; each copy gets a name of its own.
convert -size "$size" gradient:'#d8c8b0-#405060' -attenuate 0.3 +noise Gaussian -quality 90 \
    "$work/seed.jpg"
python3 - "$work" "$count" <<'EOF'
import os, shutil, sys
work, count = sys.argv[1], int(sys.argv[2])
with open(os.path.join(work, "list"), "w") as out:
    for i in range(count):
        folder = os.path.join(work, "in", "%03d" % (i // 1000))
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "item-%06d.jpg" % i)
        shutil.copyfile(os.path.join(work, "seed.jpg"), path)
        out.write(path + "\n")
EOF
export QT_QPA_PLATFORM=offscreen
out="$work/out"
run() {  # NAME ARGS...: one zandolex-cli, timed
    local name=$1
    shift
    /usr/bin/time -f '%e %U %S %M' -o "$work/$name.time" \
        "$cli" --text 水印 --output-dir "$out" --files-from "$work/list" \
        --report "$work/$name.jsonl" "$@" 2>"$work/$name.err"
}
# The machine may be shared: the load before and after each run goes with the figures.
load() { cut -d' ' -f1 /proc/loadavg; }
written() { tail -n 1 "$work/$1.jsonl" | python3 -c 'import json,sys; print(json.load(sys.stdin)["written"])'; }

sync
say "one process, every core (--jobs $(nproc))"
load_one=$(load)
run one
load_one="$load_one / $(load)"
read -r wall1 user1 sys1 rss1 <"$work/one.time"
[[ $(written one) == "$count" ]] || { echo "one: not every picture written"; exit 1; }
[[ $(find "$work/out" -type f | wc -l) == "$count" ]] || { echo "one: outputs missing"; exit 1; }
if [[ -n ${ONE_RUN:-} ]]; then
    echo "one process: wall, user, sys s, peak KiB: $wall1 $user1 $sys1 $rss1 (load $load_one)"
    rm -rf "$work/out" "$work/in"
    return 0
fi

rm -rf "$work/out"
sync
say "two shards at once (--shard 0/2 and 1/2, --jobs $(( ($(nproc) + 1) / 2 )) each)"
half=$(( ($(nproc) + 1) / 2 ))
load_two=$(load)
start=$(date +%s.%N)
run shard0 --shard 0/2 --jobs "$half" &
p0=$!
run shard1 --shard 1/2 --jobs "$half" &
p1=$!
wait "$p0"
wait "$p1"
end=$(date +%s.%N)
load_two="$load_two / $(load)"
read -r wall_a user_a sys_a rss_a <"$work/shard0.time"
read -r wall_b user_b sys_b rss_b <"$work/shard1.time"
[[ $(( $(written shard0) + $(written shard1) )) == "$count" ]] ||
    { echo "shards: not every picture written"; exit 1; }
[[ $(find "$work/out" -type f | wc -l) == "$count" ]] || { echo "shards: outputs missing"; exit 1; }
rm -rf "$work/out"

say "one process into /dev/shm (no disk flush)"
out=/dev/shm/zandolex-many.$$
load_shm=$(load)
run shm
load_shm="$load_shm / $(load)"
[[ $(written shm) == "$count" ]] || { echo "shm: not every picture written"; exit 1; }
rm -rf "$out"
read -r wall3 user3 sys3 rss3 <"$work/shm.time"

python3 - "$root/bench/RESULTS-many.md" "$count" "$size" "$(nproc)" "$cli" \
    "$wall1" "$user1" "$sys1" "$rss1" "$start" "$end" \
    "$wall_a" "$user_a" "$sys_a" "$wall_b" "$user_b" "$sys_b" "$(written shard0)" "$(written shard1)" \
    "$wall3" "$user3" "$sys3" "$load_one" "$load_two" "$load_shm" <<'EOF'
import sys
(out, count, size, cores, cli, wall1, user1, sys1, rss1, start, end,
 wa, ua, sa, wb, ub, sb, na, nb, wall3, user3, sys3, load1, load2, load3) = sys.argv[1:]
count, cores = int(count), int(cores)
wall1, cpu1 = float(wall1), float(user1) + float(sys1)
wall2 = float(end) - float(start)
cpu2 = float(ua) + float(sa) + float(ub) + float(sb)
wall3, cpu3 = float(wall3), float(user3) + float(sys3)
rows = [
    "| run | wall | CPU (user+sys) | of which sys | CPU / wall | pictures per second | load before / after |",
    "|---|---|---|---|---|---|---|",
    f"| one process, --files-from, --jobs {cores} | {wall1:.2f} s | {cpu1:.2f} s | {float(sys1):.2f} s | {cpu1 / wall1:.2f} of {cores} cores | {count / wall1:.0f} | {load1} |",
    f"| two shards at once (0/2: {na} files, {wa} s; 1/2: {nb} files, {wb} s) | {wall2:.2f} s | {cpu2:.2f} s | {float(sa) + float(sb):.2f} s | {cpu2 / wall2:.2f} of {cores} cores | {count / wall2:.0f} | {load2} |",
    f"| one process, outputs in /dev/shm (no disk flush) | {wall3:.2f} s | {cpu3:.2f} s | {float(sys3):.2f} s | {cpu3 / wall3:.2f} of {cores} cores | {count / wall3:.0f} | {load3} |",
]
text = (f"# Many small pictures\n\n{count} pictures of {size} (JPEG) through `--files-from`, "
        f"text watermark at the window's values, on {cores} cores; `bash bench/many_small.sh`, "
        f"zandolex-cli `{cli}`. Peak RSS of the single run: {int(rss1) // 1024} MiB.\n\n"
        + "\n".join(rows) + "\n")
open(out, "w").write(text)
print(text)
EOF
}
main "$@"
