#!/usr/bin/env bash
# Marks every picture of a shared folder with a Slurm job array: each array task runs one
# zandolex-cli on one share of the same NUL-separated list (--shard auto/N takes the share
# from SLURM_ARRAY_TASK_ID, decided by a hash of each path's bytes, so the tasks together do
# every file exactly once). Outputs keep their folders below PHOTOS (--base), so
# day1/IMG_0001.jpg and day2/IMG_0001.jpg never share an output. Submitted again after an
# interruption, --skip-existing makes each task do only what is missing.
#
#   find /shared/photos/in -type f -print0 > /shared/photos/list
#   sbatch --wait deploy/slurm-array.sh /shared/photos/in /shared/photos/list /shared/photos/out
#
# PHOTOS, LIST and OUT must be absolute paths that every node sees. Keep --array=0-(N-1) and
# the N of auto/N equal. Each task appends to OUT/reports/TASK.jsonl; its exit status is
# zandolex-cli's: 0 every file written or up to date, 1 some files failed (the report says
# which; submitting again will not help them), 2 usage, 3 the task could do nothing (an
# output folder, list or report it cannot use: submit again once that is mended). `sbatch
# --wait` exits with the highest status of the tasks.
#SBATCH --job-name=zandolex-mark
#SBATCH --array=0-3
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=2
#SBATCH --output=slurm-%A_%a.out
set -euo pipefail
if [ $# -ne 3 ]; then
    echo "usage: sbatch $0 PHOTOS LIST OUT" >&2
    exit 2
fi
photos=$1 list=$2 out=$3
for path in "$photos" "$list" "$out"; do
    case $path in
    /*) ;;
    *) echo "$0: $path: give absolute paths, which every node resolves alike" >&2; exit 2 ;;
    esac
done
mkdir -p "$out/reports"
exec zandolex-cli --text '© Example Shop' --files-from "$list" --null --shard auto/4 \
    --base "$photos" --skip-existing --output-dir "$out" \
    --jobs "${SLURM_CPUS_PER_TASK:-2}" \
    --report "$out/reports/${SLURM_ARRAY_TASK_ID}.jsonl"
