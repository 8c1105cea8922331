#!/usr/bin/env bash
# Marks every picture under PHOTOS with one zandolex-cli per host through GNU parallel. Every
# host sees the same files at the same paths (a shared mount) and gets the same list; each
# takes its share with --shard I/N, decided by a hash of each path's bytes, so together they
# do every file exactly once. Started again after an interruption, --skip-existing makes each
# host do only what is missing.
#
#   bash deploy/parallel.sh /mnt/photos/in /mnt/photos/out host1,host2,host3
#
# Each host needs zandolex-cli on its PATH and ssh access without a password. The reports
# land in OUT/reports/SHARD.jsonl; the exit status is 0 only when every host's run had no
# failed file.
set -euo pipefail
photos=$1 out=$2 hosts=$3
count=$(tr ',' '\n' <<<"$hosts" | grep -c .)
mkdir -p "$out/reports"
# NUL-separated: any byte may be in a name.
find "$photos" -type f -print0 >"$out/list"
seq 0 $((count - 1)) |
    parallel --quote --jobs 1 --sshlogin "$hosts" --line-buffer --tag \
        zandolex-cli --text '© Example Shop' --files-from "$out/list" --null \
        --shard {}/"$count" --skip-existing --output-dir "$out" \
        --report "$out/reports/{}.jsonl"
