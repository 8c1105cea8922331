#!/bin/sh
# The container's entrypoint (see Containerfile). Started as root, it runs zandolex-cli as
# the owner of the mounted /data, so that the outputs in a user's own folder are his and the
# folder's permissions are the ones that count; without /data, as the image's user 10001.
# Started as any other user (podman --user, a pod's securityContext), it changes nothing.
set -eu
if [ "$(id -u)" -eq 0 ]; then
    if [ -d /data ]; then
        uid=$(stat -c %u /data) gid=$(stat -c %g /data)
    else
        uid=10001 gid=10001
    fi
    # Owned by root: under rootless podman that is the user who started the container.
    if [ "$uid" -ne 0 ]; then
        HOME=/tmp
        export HOME
        exec setpriv --reuid="$uid" --regid="$gid" --clear-groups --inh-caps=-all \
            --bounding-set=-all -- /usr/bin/zandolex-cli "$@"
    fi
fi
exec /usr/bin/zandolex-cli "$@"
