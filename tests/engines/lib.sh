# What the engine tests share: the photos that once lost outputs, references made by the
# program itself, the check of a finished run, and the clean-up stack. Sourced, not run.

engines_src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
engines_cli=$engines_src/build-test-plain/bin/zandolex-cli
engines_strict=$engines_src/build-test-plain/bin/zx_strict_check
# The text every recipe in deploy/ draws.
engines_text='© Example Shop'
# The recipes under test; another folder (ENGINES_DEPLOY=...) runs the same checks on older ones.
engines_deploy=${ENGINES_DEPLOY:-$engines_src/deploy}

# The test again through `sudo -n` when not root (it starts services and users); one line and
# success where that cannot be done. Call as: engines_as_root LABEL "$0" "$@"
engines_as_root() {
    local label=$1
    shift
    [ "$(id -u)" -eq 0 ] && return 0
    if sudo -n true 2>/dev/null; then
        exec sudo -n bash "$@"
    fi
    echo "$label: skipped (needs root: not root, and sudo -n cannot be used here)"
    exit 0
}

# The build's programs the engines run; a test without them fails at once.
engines_need_build() {
    [ -x "$engines_cli" ] && [ -x "$engines_strict" ] && return 0
    echo "FAIL: no $engines_cli or $engines_strict: build the tests first"
    exit 1
}

# Sets `work` to a folder of the test's own that every user can enter, removed at the end.
engines_workdir() {
    work=$(mktemp -d)
    on_exit "rm -rf '$work'"
    chmod 755 "$work"
}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Clean-up steps, run last-in first-out on any exit, also after a failed check or a signal.
cleanups=()
on_exit() { cleanups+=("$1"); }
run_cleanups() {
    local i
    for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do eval "${cleanups[i]}" || true; done
    cleanups=()
}
trap run_cleanups EXIT
trap 'exit 130' INT TERM HUP

# Installs the Debian packages that are missing; says which could not be installed.
engines_install() {
    local missing=() p sudo=""
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    [ "$(id -u)" -eq 0 ] || sudo="sudo -n"
    { $sudo apt-get update -qq &&
        $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
            "${missing[@]}"; } >"${TMPDIR:-/tmp}/zx-engines-apt.$$" 2>&1
    local status=$?
    [ $status -eq 0 ] || tail -5 "${TMPDIR:-/tmp}/zx-engines-apt.$$"
    rm -f "${TMPDIR:-/tmp}/zx-engines-apt.$$"
    return $status
}

# PHOTOS/day1 and PHOTOS/day2 hold the same camera names with different pictures (noise, so
# each takes a moment and a run can be interrupted halfway), day1 a name with a newline and
# day2 a picture cut short, which fails in every run.
engines_photos() {
    local dir=$1 day n seed=0
    mkdir -p "$dir/day1" "$dir/day2"
    for day in day1 day2; do
        for n in 1 2 3 4 5 6 7 8; do
            seed=$((seed + 1))
            convert -size 1000x750 "xc:#$(printf '%02x%02x%02x' $((seed * 29 % 256)) \
                $((seed * 71 % 256)) $((seed * 113 % 256)))" -seed "$seed" \
                -attenuate 0.6 +noise Uniform "$dir/$day/IMG_000$n.png" || return 1
        done
    done
    convert -size 640x480 gradient:navy-orange "$dir/day1/IMG_0009"$'\n'"copy.png" || return 1
    head -c 20000 "$dir/day2/IMG_0008.png" >"$dir/day2/IMG_0010.png"
}
engines_failing=(day2/IMG_0010.png)

# REFS/<folders>/<name>.png: each source marked alone with --output by the command given
# (the program the engine runs, with its paths), the same mark as the recipes'.
#   engines_refs PHOTOS REFS COMMAND...   (COMMAND gets SOURCE, relative to PHOTOS, and
#   OUTPUT, relative to REFS)
engines_refs() {
    local photos=$1 refs=$2 rel
    shift 2
    while IFS= read -r -d '' rel; do
        rel=${rel#./}
        [ "$rel" = "${engines_failing[0]}" ] && continue
        mkdir -p "$refs/$(dirname "$rel")"
        "$@" "$rel" "${rel%.*}.png" >/dev/null 2>&1 || { fail "no reference for $rel"; return 1; }
    done < <(cd "$photos" && find . -type f -print0)
}

# Waits until OUT holds an output, so that a shard can be interrupted halfway;
# fails when the run ended first (COMMAND, which succeeds while it goes on, fails) or
# nothing came within two minutes.
#   engines_wait_for_outputs OUT COMMAND...
engines_wait_for_outputs() {
    local out=$1 deadline=$((SECONDS + 120))
    shift
    while [ -z "$(find "$out" -name '*.jpg' 2>/dev/null | head -n 1)" ]; do
        [ $SECONDS -lt $deadline ] && "$@" 2>/dev/null || return 1
        sleep 0.05
    done
}

engines_check() {
    python3 "$engines_src/tests/engines/check_outputs.py" --strict "$engines_strict" \
        $(printf -- '--failing %s ' "${engines_failing[@]}") "$@" || fail "the outputs' check"
}

# Seconds since the test began, for the closing line.
engines_started=$SECONDS
engines_done() {
    local name=$1
    if [ "$failures" -eq 0 ]; then
        echo "$name: all checks passed in $((SECONDS - engines_started)) s"
        return 0
    fi
    echo "$name: $failures check(s) failed, after $((SECONDS - engines_started)) s"
    return 1
}

# The shards' reports added up by the program: the damaged picture is the one failed source
# (status 1), named NUL-separated in the failed list, and every report is complete.
#   engines_summarize FAILED_LIST SEEN_PHOTOS COMMAND...   (COMMAND: zandolex-cli --summarize
#   --failed-list FAILED_LIST-as-the-engine-sees-it REPORT..., however the engine runs it)
engines_summarize() {
    local list=$1 seen=$2 status
    shift 2
    "$@" >"$list.out" 2>&1
    status=$?
    [ $status -eq 1 ] || { cat "$list.out"; fail "--summarize exited with $status, not 1"; }
    [ "$(tr '\0' '\n' <"$list")" = "$seen/${engines_failing[0]}" ] &&
        [ "$(tail -c 1 "$list" | od -An -c | tr -d ' ')" = '\0' ] ||
        fail "the failed list is not the damaged picture alone, NUL-terminated: $(od -c "$list" | head -3)"
}
