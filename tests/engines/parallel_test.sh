#!/usr/bin/env bash
# deploy/parallel.sh as shipped, over ssh: an sshd of the test's own on a free port of
# 127.0.0.1 (its own host key and config, key login with a throwaway key) stands for the
# hosts, which an ssh config names twice over. zandolex-cli is the build's, on the remote
# PATH only. The recipe is given relative paths (a remote shell starts in its home folder)
# and a host named twice; one shard is killed halfway and the recipe retries it; a second run
# finds everything done. Needs no root, apart from installing the packages.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
name="GNU parallel over ssh"

if ! engines_install parallel openssh-server openssh-client imagemagick python3; then
    echo "$name: skipped (parallel, openssh-server or imagemagick cannot be installed)"
    exit 0
fi
engines_need_build

engines_workdir
mkdir -p "$work/bin" "$work/ssh"
cp "$engines_cli" "$work/bin/"

# The sshd: its own host key, only our throwaway key for the user running the test.
ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/host_key" -C zx-engines-host
ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/key" -C zx-engines-client
cp "$work/ssh/key.pub" "$work/ssh/authorized_keys"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/ssh/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $work/ssh/host_key
PidFile $work/ssh/sshd.pid
AuthorizedKeysFile $work/ssh/authorized_keys
AllowUsers $(id -un)
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
# The key lives in the test's folder under /tmp, which is not the user's own.
StrictModes no
# zandolex-cli on the hosts' PATH, as an installed copy would be.
SetEnv PATH=$work/bin:/usr/local/bin:/usr/bin:/bin
MaxStartups 20
EOF
# sshd wants its privilege-separation folder; made here only when it is missing.
if [ ! -d /run/sshd ] && [ "$(id -u)" -eq 0 ]; then
    mkdir -p /run/sshd && on_exit "rmdir /run/sshd"
fi
/usr/sbin/sshd -f "$work/ssh/sshd_config" -D -e 2>"$work/ssh/sshd.log" &
sshd_pid=$!
on_exit "kill $sshd_pid; wait $sshd_pid 2>/dev/null"

echo "[127.0.0.1]:$port $(cat "$work/ssh/host_key.pub")" >"$work/ssh/known_hosts"
cat >"$work/ssh/config" <<EOF
Host zxhost-a zxhost-b
    HostName 127.0.0.1
    Port $port
    User $(id -un)
    IdentityFile $work/ssh/key
    IdentitiesOnly yes
    UserKnownHostsFile $work/ssh/known_hosts
    StrictHostKeyChecking yes
    BatchMode yes
EOF
export PARALLEL_SSH="ssh -F $work/ssh/config"
export PARALLEL_HOME=$work/parallel-home
mkdir -p "$PARALLEL_HOME"
for i in $(seq 50); do
    $PARALLEL_SSH zxhost-a true 2>/dev/null && break
    sleep 0.1
done
remote_path=$($PARALLEL_SSH zxhost-b 'command -v zandolex-cli; pwd') ||
    { cat "$work/ssh/sshd.log"; fail "cannot log in to the test's sshd"; exit 1; }
[ "$(head -n1 <<<"$remote_path")" = "$work/bin/zandolex-cli" ] ||
    fail "the hosts' PATH does not reach the build's zandolex-cli: $remote_path"

cd "$work" || exit 1
engines_photos photos || { fail "cannot make the photos"; exit 1; }
engines_refs photos refs sh -c 'cd photos && "$0" --text "$1" --output "../refs/$3" "$2"' \
    "$engines_cli" "$engines_text"

# zxhost-a named twice and 2/zxhost-b: four slots, four shards at once.
hosts=zxhost-a,zxhost-a,2/zxhost-b
bash "$engines_deploy/parallel.sh" photos out "$hosts" >"$work/run1.log" 2>&1 &
run=$!
if engines_wait_for_outputs out kill -0 "$run"; then
    victim=$(pgrep -n -f -- "--output-dir $work/out") && kill -KILL "$victim"
    [ -n "${victim:-}" ] || fail "no zandolex-cli of the run was found to interrupt"
else
    fail "the run ended, or two minutes passed, before an output was written"
fi
wait "$run"
status=$?
# 1: the damaged picture. Had the killed shard not been tried again, its status would be 3.
[ $status -eq 1 ] || { cat "$work/run1.log"; fail "the first run exited with $status, not 1 (one picture is damaged)"; }

# Started again, with one host named four times: every shard finds its files done (the
# damaged one fails again) and rewrites nothing.
before=$(find out -name '*.jpg' -printf '%P %T@\n' | sort)
bash "$engines_deploy/parallel.sh" photos out zxhost-a,zxhost-a,zxhost-a,zxhost-a >"$work/run2.log" 2>&1
status=$?
[ $status -eq 1 ] || { cat "$work/run2.log"; fail "the second run exited with $status, not 1"; }
joblog=out/reports/joblog
# The shards ran at once on that host: their times in the job log overlap. (A shard that
# failed, and was tried again, shows its last attempt only.)
python3 - "$joblog" <<'EOF' || fail "a host named twice ran its shards one after another: $(cat "$joblog")"
import sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1])][1:]
spans = [(float(r[2]), float(r[2]) + float(r[3])) for r in rows if r[1] == "zxhost-a"]
sys.exit(0 if any(a[0] < b[1] and b[0] < a[1] for i, a in enumerate(spans) for b in spans[i + 1:]) else 1)
EOF
statuses=$(awk -F'\t' 'NR > 1 { s[$1 - 1] = $7 } END { for (k in s) printf "--status %d=%d ", k, s[k] }' "$joblog")
engines_check --photos photos --out out --seen-photos "$work/photos" --seen-out "$work/out" \
    --refs refs --shards 4 --extra reports $statuses
[ "$(find out -name '*.jpg' -printf '%P %T@\n' | sort)" = "$before" ] ||
    fail "the second run rewrote outputs that were done"
engines_summarize "$work/failed" "$work/photos" "$engines_cli" --summarize \
    --failed-list "$work/failed" out/reports/[0-9]*.jsonl
engines_done "$name"
