#!/usr/bin/env bash
# Runs the recipes of deploy/ on real engines on this machine, each test in turn, and says
# how long each took: the Job's shape, GNU parallel over ssh, podman with the Indexed Job's
# pods, a Slurm job array. Installs the engines from Debian's archive (root, or sudo). Needs
# the tests' build (build-test-plain: zandolex-cli and the strict PNG reader), as
# tools/test.sh leaves it. `bash tests/engines/run.sh parallel slurm` runs only those.
set -uo pipefail
cd "$(dirname "$0")/../.."
tests=("$@")
[ ${#tests[@]} -gt 0 ] || tests=(job parallel podman slurm)
failed=()
for test in "${tests[@]}"; do
    started=$SECONDS
    case $test in
    job)
        echo "== engines: the Indexed Job's shape"
        python3 -c 'import yaml' 2>/dev/null || {
            if [ "$(id -u)" -eq 0 ]; then s=""; else s="sudo -n"; fi
            $s env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq python3-yaml >/dev/null 2>&1
        }
        python3 tests/engines/job_shape.py deploy/indexed-job.yaml Containerfile
        ;;
    parallel | podman | slurm)
        echo "== engines: $test"
        bash "tests/engines/${test}_test.sh"
        ;;
    *)
        echo "unknown engine test: $test (job, parallel, podman, slurm)"
        false
        ;;
    esac
    status=$?
    echo "== engines: $test took $((SECONDS - started)) s"
    [ $status -eq 0 ] || failed+=("$test")
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "engine tests failed: ${failed[*]}"
    exit 1
fi
