#!/usr/bin/env bash
# Marks every picture under PHOTOS with zandolex-cli on several hosts through GNU parallel.
# Every host sees the same files at the same paths (a shared mount) and reads the same
# NUL-separated list; each job takes one share of it with --shard I/N, decided by a hash of
# each path's bytes, so together they do every file exactly once. Outputs keep their folders
# below PHOTOS (--base), so day1/IMG_0001.jpg and day2/IMG_0001.jpg never share an output.
# Started again after an interruption, --skip-existing makes each job do only what is missing.
#
#   bash deploy/parallel.sh PHOTOS OUT HOSTS [SHARDS]
#   bash deploy/parallel.sh /mnt/photos/in /mnt/photos/out host1,host2,4/host3
#
# HOSTS are GNU parallel ssh logins, comma-separated; `N/host` runs N jobs on that host at once
# and a host named twice gets two (`:` is this machine). SHARDS defaults to the number of
# such slots. Each host needs zandolex-cli on the PATH of a non-interactive ssh session and
# ssh access without a password. PHOTOS and OUT may be relative: they are made absolute here,
# since a remote shell starts in its home folder.
#
# Reports: OUT/reports/SHARD.jsonl (one per shard; a resumed shard appends) and the job log
# OUT/reports/joblog. The exit status is the highest of the shards' last attempts, with
# zandolex-cli's meanings: 0 every file written or up to date, 1 some files failed (their
# report lines say why; retrying will not help), 2 usage, 3 a shard could do nothing or was
# killed (run again), 255 a host could not be reached.
set -euo pipefail
if [ $# -lt 3 ] || [ $# -gt 4 ]; then
    echo "usage: $0 PHOTOS OUT HOSTS [SHARDS]" >&2
    exit 2
fi
photos=$(realpath -e -- "$1")
mkdir -p -- "$2"
out=$(realpath -e -- "$2")
case "$out/" in
"$photos"/*)
    echo "$0: OUT must not be inside PHOTOS: the outputs would be listed and marked again" >&2
    exit 2
    ;;
esac

# Slots per host: `N/host` counts N, a bare name 1, and a name given again adds to its count
# (GNU parallel merges repeated logins into one, which would run their shards in turn).
declare -A slots=()
order=()
IFS=',' read -r -a entries <<<"$3"
for entry in "${entries[@]}"; do
    [ -n "$entry" ] || continue
    if [[ $entry =~ ^([0-9]+)/(.+)$ ]]; then
        n=${BASH_REMATCH[1]} host=${BASH_REMATCH[2]}
    else
        n=1 host=$entry
    fi
    [ "$n" -ge 1 ] || { echo "$0: $entry: a host needs at least one slot" >&2; exit 2; }
    [ -n "${slots[$host]+set}" ] || { order+=("$host"); slots[$host]=0; }
    slots[$host]=$((slots[$host] + n))
done
[ ${#order[@]} -gt 0 ] || { echo "$0: no hosts given" >&2; exit 2; }
logins=() total=0
for host in "${order[@]}"; do
    logins+=("${slots[$host]}/$host")
    total=$((total + slots[$host]))
done
count=${4:-$total}
[[ $count =~ ^[1-9][0-9]*$ ]] || { echo "$0: SHARDS must be a positive number" >&2; exit 2; }

mkdir -p "$out/reports"
# NUL-separated, since a name may hold any byte but NUL; written aside and renamed, so a
# host never reads half a list.
find "$photos" -type f -print0 >"$out/reports/list.tmp"
mv -f "$out/reports/list.tmp" "$out/reports/list"

# --retries: a shard whose host dropped out is started again (on another host where there
# is one) and does only what its first attempt left.
status=0
seq 0 $((count - 1)) |
    parallel --quote --sshlogin "$(IFS=,; echo "${logins[*]}")" --retries 3 \
        --joblog "$out/reports/joblog" --line-buffer --tag \
        zandolex-cli --text '© Example Shop' --files-from "$out/reports/list" --null \
        --shard {}/"$count" --base "$photos" --skip-existing --output-dir "$out" \
        --report "$out/reports/{}.jsonl" || status=$?

# GNU parallel's own status counts failed jobs; the shards' statuses say more.
worst=$(awk -F'\t' 'NR > 1 { exitval[$1] = $7; signal[$1] = $8 }
    END {
        worst = 0
        for (seq in exitval) {
            # Killed: by a signal here, or on the host (128 + the signal, through ssh).
            s = exitval[seq]
            if (signal[seq] != 0 || (s >= 128 && s != 255)) s = 3
            if (s > worst) worst = s
        }
        print worst
    }' "$out/reports/joblog")
# No job log line for a shard at all (parallel itself failed): never report success.
lines=$(awk -F'\t' 'NR > 1 { seen[$1] = 1 } END { print length(seen) }' "$out/reports/joblog")
if [ "$lines" -ne "$count" ] && [ "$worst" -eq 0 ]; then
    worst=3
fi
[ "$status" -eq 0 ] || [ "$worst" -ne 0 ] || worst=3
exit "$worst"
