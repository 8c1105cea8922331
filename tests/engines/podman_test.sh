#!/usr/bin/env bash
# The Containerfile built with podman on a Debian 12 base made by debootstrap from the archive
# apt uses (cached in /var/cache/zandolex-engines, so only the first run fetches it), then:
# the header's `podman run` on a folder owned by a normal user; the build refusing an image
# that lacks a library; and deploy/indexed-job.yaml's pods as the Job would start them (its
# first step, its user and fsGroup, JOB_COMPLETION_INDEX, its arguments), one pod killed
# halfway and started again, then the Job run a second time. Needs root (as a normal user,
# through sudo -n); leaves the system's own images alone: the images live in a storage of the
# test's own in /var/cache/zandolex-engines (the base and the build's cached layers stay).
set -uo pipefail
. "$(dirname "$0")/lib.sh"
engines_as_root podman "$0" "$@"
name="podman and the Indexed Job's pods"

if ! engines_install podman buildah runc debootstrap imagemagick python3-yaml; then
    echo "$name: skipped (podman, runc, debootstrap or imagemagick cannot be installed)"
    exit 0
fi
[ -x "$engines_strict" ] || { echo "FAIL: no $engines_strict: build the tests first"; exit 1; }
cd "$engines_src" || exit 1

work=$(mktemp -d)
on_exit "rm -rf --one-file-system '$work'"
chmod 755 "$work"
cache=/var/cache/zandolex-engines
mkdir -p "$cache"

# The Debian 12 base, made once from the archive that apt itself uses.
base=$cache/debian-12-minbase.tar
if [ ! -s "$base" ]; then
    mirror=$(python3 - <<'EOF'
import glob, re
# deb822 sources first, then one-line ones; the first archive that serves bookworm itself.
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for stanza in re.split(r"\n\s*\n", open(path).read()):
        fields = {}
        for line in stanza.splitlines():
            if line.startswith("#") or ":" not in line or line[0].isspace():
                continue
            key, value = line.split(":", 1)
            fields[key.strip().lower()] = value.split()
        if "deb" in fields.get("types", []) and "bookworm" in fields.get("suites", []):
            print(fields["uris"][0]); raise SystemExit
for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        lines = open(path).read().splitlines()
    except OSError:
        continue
    for line in lines:
        words = re.sub(r"\[[^]]*\]", "", line.split("#", 1)[0]).split()
        if len(words) >= 3 and words[0] == "deb" and words[2] == "bookworm":
            print(words[1]); raise SystemExit
EOF
)
    [ -n "$mirror" ] || { fail "no bookworm archive in apt's sources"; exit 1; }
    echo "podman: making the Debian 12 base from $mirror (once; cached in $cache)"
    rootfs=$work/rootfs
    on_exit "findmnt -R -n -o TARGET --list '$rootfs' 2>/dev/null | sort -r | xargs -r umount -l"
    if ! debootstrap --variant=minbase bookworm "$rootfs" "$mirror" >"$work/debootstrap.log" 2>&1; then
        tail -20 "$work/debootstrap.log"
        fail "debootstrap"
        exit 1
    fi
    tar -C "$rootfs" --one-file-system -cf "$base.tmp" . && mv "$base.tmp" "$base" ||
        { rm -f "$base.tmp"; fail "cannot store the base"; exit 1; }
    rm -rf --one-file-system "$rootfs"
fi

# podman here: runc, and limits this machine allows (podman's own default of a million open
# files is refused; its process limit is capped at podman's 32768).
nproc=$(ulimit -u)
[ "$nproc" = unlimited ] || [ "$nproc" -gt 32768 ] && nproc=32768
cat >"$work/containers.conf" <<EOF
[containers]
default_ulimits = ["nofile=$(ulimit -n):$(ulimit -n)", "nproc=$nproc:$nproc"]
[engine]
runtime = "runc"
EOF
# The test's own image storage, kept beside the base so that a second run reuses the layers
# of the build's packages; one run at a time uses it.
exec 8>"$cache/podman.lock"
flock -w 1800 8 || { fail "another engine test holds $cache/podman.lock"; exit 1; }
cat >"$work/storage.conf" <<EOF
[storage]
driver = "overlay"
graphroot = "$cache/containers"
runroot = "/run/zandolex-engines-podman"
EOF
export CONTAINERS_CONF=$work/containers.conf CONTAINERS_STORAGE_CONF=$work/storage.conf
{ podman image exists localhost/debian:12 && podman image exists localhost/debian:12-slim; } ||
    { podman import -q "$base" localhost/debian:12 >/dev/null &&
        podman tag localhost/debian:12 localhost/debian:12-slim; } ||
    { fail "podman cannot import the base"; exit 1; }

# The image, under the name the Containerfile's header builds (and the Job runs); removed at
# the end with every container, the cached layers and the base stay.
image=$(sed -n 's/^#   podman build -t \([^ ]*\) -f Containerfile .*/\1/p' Containerfile)
[ -n "$image" ] || { fail "the Containerfile's header names no image"; exit 1; }
on_exit "rm -rf --one-file-system /run/zandolex-engines-podman"
on_exit "podman rmi -f '$image' localhost/zx-lacking >/dev/null 2>&1"
on_exit "podman rm -f -a >/dev/null 2>&1"
build_started=$SECONDS
if ! podman build --pull=never -t "$image" -f Containerfile . >"$work/build.log" 2>&1; then
    tail -30 "$work/build.log"
    fail "podman build"
    exit 1
fi
echo "podman: image built in $((SECONDS - build_started)) s"

# A runtime stage without the packages derived from ldd must fail the build, not a pod.
sed 's/\$(cat \/tmp\/runtime-packages) //' Containerfile >"$work/Containerfile.lacking"
grep -q 'runtime-packages) ' "$work/Containerfile.lacking" && fail "could not leave the libraries out"
if podman build --pull=never -t localhost/zx-lacking -f "$work/Containerfile.lacking" . \
    >"$work/build-lacking.log" 2>&1; then
    fail "an image without the program's libraries was built"
elif ! grep -q 'not found' "$work/build-lacking.log"; then
    tail -10 "$work/build-lacking.log"
    fail "the build without the libraries failed, but not at the ldd check"
fi

# The header's command, as a normal user would run it in the folder that holds his photos.
user=zxpod$$
useradd -m -s /bin/bash "$user" || { fail "useradd"; exit 1; }
on_exit "userdel -r '$user' >/dev/null 2>&1"
home=$(getent passwd "$user" | cut -d: -f6)
runuser -u "$user" -- mkdir -p "$home/photos/in"
cp samples/dusk.png samples/meadow.jpg samples/mark.png "$home/photos/in/"
chown "$user:" "$home/photos/in"/*
readme=$(sed -n '/^#   podman run /,/^#  *--text/p' Containerfile | sed 's/^#  *//' | tr -d '\\\n')
(cd "$home" && eval "$readme") >"$work/readme.log" 2>&1 ||
    { cat "$work/readme.log"; fail "the Containerfile's podman run failed: $readme"; }
for n in dusk meadow mark; do
    out=$home/photos/out/$n.jpg
    [ -f "$out" ] || { fail "no $out"; continue; }
    [ "$(stat -c %U "$out")" = "$user" ] || fail "$out belongs to $(stat -c %U "$out"), not $user"
    "$engines_strict" "$out" || fail "$out is not a sound PNG"
done

# The Job's pods. The volume is root's, as a new one is; fsGroup gives it the pods' group.
job=$engines_deploy/indexed-job.yaml
python3 "$engines_src/tests/engines/job_shape.py" "$job" Containerfile || fail "the Job's shape"
eval "$(python3 - "$job" <<'EOF'
import shlex, sys, yaml
job = next(d for d in yaml.safe_load_all(open(sys.argv[1])) if d["kind"] == "Job")
pod = job["spec"]["template"]["spec"]
ctx = pod["securityContext"]
print("pods=%d" % job["spec"]["completions"])
print("runas=%s:%s fsgroup=%s" % (ctx["runAsUser"], ctx["runAsGroup"], ctx["fsGroup"]))
print("init=(%s)" % " ".join(shlex.quote(x) for x in pod["initContainers"][0]["command"]))
print("args=(%s)" % " ".join(shlex.quote(x) for x in pod["containers"][0]["args"]))
EOF
)" || { fail "cannot read the Job"; exit 1; }
volume=$work/volume
mkdir -p "$volume"
engines_photos "$volume/in" || { fail "cannot make the photos"; exit 1; }
chgrp -R "$fsgroup" "$volume" && chmod -R g+rwX "$volume" && find "$volume" -type d -exec chmod g+s {} +
pod() {  # pod INDEX [podman run options...]: one pod of the Job, its two steps in turn
    local index=$1
    shift
    podman run --rm --user "$runas" --group-add "$fsgroup" -v "$volume:/data" \
        --hostname "zandolex-mark-$index" --entrypoint "${init[0]}" "$image" "${init[@]:1}" ||
        return 3
    podman run "$@" --user "$runas" --group-add "$fsgroup" -v "$volume:/data" \
        --env JOB_COMPLETION_INDEX="$index" "$image" \
        "${args[@]//\$(JOB_COMPLETION_INDEX)/$index}"
}
refs=$work/refs
mkdir -p "$refs"
chmod 777 "$refs"
podman run --rm --user "$runas" -v "$volume/in:/in:ro" -v "$refs:/refs" --entrypoint /bin/bash \
    "$image" -c 'cd /in && find . -type f -print0 | while IFS= read -r -d "" f; do
        f=${f#./}; mkdir -p "/refs/$(dirname "$f")"
        zandolex-cli --text "$1" --output "/refs/${f%.*}.png" "$f" 2>/dev/null; done; true' \
    bash "$engines_text"

# The pod with the most files starts first and is killed once its first output is there;
# then the others start, all at once, and the killed one is started again, as the Job would.
victim=$(python3 - "$volume/in" "$pods" <<'EOF'
import os, sys
counts = [0] * int(sys.argv[2])
for root, _, files in os.walk(sys.argv[1]):
    for name in files:
        path = b"/data/in/" + os.path.relpath(os.path.join(root, name), sys.argv[1]).encode()
        h = 14695981039346656037
        for b in path:
            h = ((h ^ b) * 1099511628211) % (1 << 64)
        counts[h % len(counts)] += 1
print(counts.index(max(counts)))
EOF
)
declare -A statuses=()
# A fifth of a core, as a pod with a small CPU limit has, so that it is still at work when the
# kill comes.
pod "$victim" --detach --name "zx-pod-$victim" --cpus 0.2 >/dev/null || fail "pod $victim"
victim_running() { [ "$(podman inspect -f '{{.State.Running}}' "zx-pod-$victim")" = true ]; }
if engines_wait_for_outputs "$volume/out" victim_running; then
    podman kill -s KILL "zx-pod-$victim" >/dev/null || fail "cannot kill pod $victim"
else
    fail "pod $victim ended, or two minutes passed, before its first output was written"
fi
for ((i = 0; i < pods; i++)); do
    [ "$i" -eq "$victim" ] || pod "$i" --detach --name "zx-pod-$i" >/dev/null || fail "pod $i"
done
for ((i = 0; i < pods; i++)); do
    statuses[$i]=$(podman wait "zx-pod-$i")
    podman rm "zx-pod-$i" >/dev/null
done
[ "${statuses[$victim]}" -eq 137 ] || fail "the killed pod ended with ${statuses[$victim]}, not 137"
pod "$victim" --rm >/dev/null 2>&1
statuses[$victim]=$?
# The Job run again: the list stays, everything is done.
before=$(find "$volume/out" -name '*.jpg' -printf '%P %T@\n' | sort)
status_args=()
for ((i = 0; i < pods; i++)); do
    pod "$i" --rm >/dev/null 2>&1
    status=$?
    [ "$status" -eq "${statuses[$i]}" ] || fail "pod $i exited with ${statuses[$i]}, then $status"
    status_args+=(--status "$i=$status")
done
[ "$(find "$volume/out" -name '*.jpg' -printf '%P %T@\n' | sort)" = "$before" ] ||
    fail "the second Job rewrote outputs that were done"
[ -z "$(find "$volume/out" "$volume/reports" ! -group "$fsgroup")" ] ||
    fail "files on the volume outside the pods' group"
engines_check --photos "$volume/in" --out "$volume/out" --reports "$volume/reports" \
    --seen-photos /data/in --seen-out /data/out --refs "$refs" --shards "$pods" "${status_args[@]}"
engines_summarize "$volume/failed" /data/in podman run --rm --user "$runas" \
    -v "$volume:/data" --entrypoint /bin/bash "$image" -c \
    'zandolex-cli --summarize --failed-list /data/failed /data/reports/[0-9]*.jsonl'
engines_done "$name"
