#!/usr/bin/env bash
# deploy/slurm-array.sh as shipped, on a one-node Slurm cluster the test starts and stops:
# munged with a throwaway key, slurmctld and slurmd on 127.0.0.1 with a slurm.conf of the
# test's own. A throwaway user submits the array (`sbatch --wait --array=0-3`); one task is
# killed halfway; the array submitted again finishes it, and a third submission finds
# everything done. zandolex-cli is the build's, on the submitting user's PATH. Needs root for
# the daemons (as a normal user, through sudo -n).
set -uo pipefail
. "$(dirname "$0")/lib.sh"
engines_as_root slurm "$0" "$@"
name="Slurm job array"

if ! engines_install slurm-wlm munge imagemagick python3; then
    echo "$name: skipped (slurm-wlm, munge or imagemagick cannot be installed)"
    exit 0
fi
engines_need_build

engines_workdir
mkdir -p "$work/bin" "$work/munge" "$work/munge-run" "$work/slurm/state" "$work/slurm/spool"
cp "$engines_cli" "$work/bin/"
# The submitting user reads the recipe: the clone may sit in a folder only its owner enters.
cp "$engines_deploy/slurm-array.sh" "$work/slurm-array.sh"
chmod 755 "$work/slurm-array.sh"
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# munged as its own user, with a key of this run only.
dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none
chown -R munge: "$work/munge" "$work/munge-run"
chmod 700 "$work/munge"
chmod 400 "$work/munge/munge.key"
socket=$work/munge-run/munge.socket
runuser -u munge -- munged -F --key-file="$work/munge/munge.key" --socket="$socket" \
    --pid-file="$work/munge-run/munged.pid" --log-file="$work/munge/munged.log" \
    --seed-file="$work/munge/munged.seed" 2>>"$work/munge/munged.err" &
munged_pid=$!
on_exit "kill $munged_pid; wait $munged_pid 2>/dev/null"

host=$(hostname -s)
export SLURM_CONF=$work/slurm/slurm.conf
cat >"$SLURM_CONF" <<EOF
ClusterName=zxengines
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=root
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$work/slurm/state
SlurmdSpoolDir=$work/slurm/spool
SlurmctldPidFile=$work/slurm/slurmctld.pid
SlurmdPidFile=$work/slurm/slurmd.pid
SlurmctldLogFile=$work/slurm/slurmctld.log
SlurmdLogFile=$work/slurm/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
MinJobAge=600
NodeName=zxnode NodeHostname=$host NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=zx Nodes=zxnode Default=YES MaxTime=INFINITE State=UP
EOF
slurmctld -D -i -f "$SLURM_CONF" 2>>"$work/slurm/slurmctld.err" &
ctld_pid=$!
on_exit "kill $ctld_pid; wait $ctld_pid 2>/dev/null"
slurmd -D -N zxnode -f "$SLURM_CONF" 2>>"$work/slurm/slurmd.err" &
slurmd_pid=$!
on_exit "kill $slurmd_pid; wait $slurmd_pid 2>/dev/null"
for i in $(seq 100); do
    [ "$(sinfo -h -n zxnode -o %t 2>/dev/null)" = idle ] && break
    sleep 0.3
done
if [ "$(sinfo -h -n zxnode -o %t 2>/dev/null)" != idle ]; then
    tail -5 "$work/slurm/slurmctld.log" "$work/slurm/slurmd.log" "$work/slurm/"*.err 2>/dev/null
    fail "the one-node cluster did not come up"
    exit 1
fi

# The submitting user owns the photos; every path absolute, as on a shared file system.
user=zxslurm$$
useradd -m -s /bin/bash "$user" || { fail "useradd"; exit 1; }
on_exit "userdel -r '$user' >/dev/null 2>&1"
data=$work/data
mkdir -p "$data"
engines_photos "$data/photos" || { fail "cannot make the photos"; exit 1; }
engines_refs "$data/photos" "$data/refs" sh -c \
    'cd "$2/photos" && "$0" --text "$1" --output "$2/refs/$4" "$3"' \
    "$engines_cli" "$engines_text" "$data"
(cd "$data/photos" && find "$data/photos" -type f -print0) >"$data/list"
chown -R "$user:" "$data"
submit() {  # submit: one sbatch --wait of the array as the user, from his home folder
    (cd "$(getent passwd "$user" | cut -d: -f6)" &&
        runuser -u "$user" -- env PATH="$work/bin:/usr/bin:/bin" SLURM_CONF="$SLURM_CONF" \
            sbatch --wait --array=0-3 "$work/slurm-array.sh" \
            "$data/photos" "$data/list" "$data/out")
}
task_statuses() {  # task_statuses JOBID: ARRAY_INDEX=EXIT_STATUS per task, from slurmctld
    scontrol -o show job "$1" | sed -n 's/.*ArrayTaskId=\([0-9]*\) .*ExitCode=\([0-9]*\):\([0-9]*\).*/\1=\2 \3/p'
}

# First submission: a task is killed (SIGKILL to all its processes) once outputs appear.
submit >"$work/submit1.log" 2>&1 &
run=$!
if engines_wait_for_outputs "$data/out" kill -0 "$run"; then
    # A task may end between squeue and scancel: then the next running one is taken.
    killed=""
    for i in $(seq 50); do
        task=$(squeue -h -t R -o %i | head -n1)
        if [ -n "$task" ] && scancel --full --signal=KILL "$task" 2>/dev/null; then
            killed=$task
            break
        fi
        kill -0 "$run" 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$killed" ] || fail "no running task could be killed"
else
    fail "the array ended, or two minutes passed, before an output was written"
fi
wait "$run"
status=$?
[ $status -ne 0 ] || fail "sbatch --wait exited with 0 though a task was killed"
job=$(sed -n 's/^Submitted batch job //p' "$work/submit1.log")
# Slurm may record the cancelled task's signal as 15 (a cancel) rather than 9.
# A task this quick may finish between squeue and scancel: then no task shows the signal, and
# the run says so rather than failing (the other engines' tests kill a shard for certain).
task_statuses "$job" | grep -q ' [1-9][0-9]*$' ||
    echo "slurm: the task chosen had ended before the kill landed; the resume below starts" \
        "from a complete first run ($(task_statuses "$job" | tr '\n' ' '))"

# Submitted again: the killed task finishes; the damaged picture's task exits 1 (the highest).
submit >"$work/submit2.log" 2>&1
status=$?
[ $status -eq 1 ] || { cat "$work/submit2.log"; fail "the second sbatch --wait exited with $status, not 1"; }
before=$(find "$data/out" -name '*.jpg' -printf '%P %T@\n' | sort)
submit >"$work/submit3.log" 2>&1
status=$?
[ $status -eq 1 ] || { cat "$work/submit3.log"; fail "the third sbatch --wait exited with $status, not 1"; }
[ "$(find "$data/out" -name '*.jpg' -printf '%P %T@\n' | sort)" = "$before" ] ||
    fail "the third submission rewrote outputs that were done"
job3=$(sed -n 's/^Submitted batch job //p' "$work/submit3.log")
status_args=()
while read -r entry signal; do
    [ "$signal" -eq 0 ] || fail "task $entry of the third array ended by signal $signal"
    status_args+=(--status "$entry")
done < <(task_statuses "$job3")
[ ${#status_args[@]} -eq 8 ] || fail "slurmctld knows $((${#status_args[@]} / 2)) tasks of the third array, not 4"
[ -z "$(find "$data/out" ! -user "$user")" ] || fail "outputs that are not the submitting user's"
engines_check --photos "$data/photos" --out "$data/out" --seen-photos "$data/photos" \
    --seen-out "$data/out" --refs "$data/refs" --shards 4 --extra reports "${status_args[@]}"
engines_summarize "$work/failed" "$data/photos" "$engines_cli" --summarize \
    --failed-list "$work/failed" "$data/out/reports/"[0-9]*.jsonl
engines_done "$name"
