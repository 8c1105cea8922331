#!/usr/bin/env bash
# The resize row: ours `--max-size 1600x1600` against libvips' `vips thumbnail` and Pillow's
# resize(..., LANCZOS) to the same box, on the bench's corpus (ukui-wallpapers' pictures),
# every tool writing PNG. From the repository root:
#
#   bash bench/resize_row.sh
#
# Installs what is missing, builds zandolex-cli in a Release tree (BUILD_DIR, default
# build-bench; ZX_CLI=PATH uses that program instead), times every tool REPEATS times
# (default 3), checks every output's size, measures each result's PSNR against Pillow's
# LANCZOS result and writes bench/RESULTS-resize.md. BOX=WxH changes the box.
set -euo pipefail

main() {
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${BUILD_DIR:-$root/build-bench}"
need=(ukui-wallpapers libvips-tools python3-pil cmake ninja-build)
missing=()
for pkg in "${need[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$pkg")
done
if ((${#missing[@]})); then
    echo "== installing: ${missing[*]}" >&2
    sudo=()
    if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
        --no-install-recommends "${missing[@]}"
fi
cli=${ZX_CLI:-}
if [[ -z $cli ]]; then
    echo "== building zandolex-cli (Release) in $build" >&2
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZX_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" -j2 --target zandolex-cli >/dev/null
    cli=$build/bin/zandolex-cli
fi
# The corpus of bench/run.sh: the ukui package's own pictures (JPEG and PNG).
mapfile -t pictures < <(dpkg -L ukui-wallpapers |
                        grep -iE '^/usr/share/backgrounds/[^/]+\.(jpe?g|png)$' | LC_ALL=C sort)
exec /usr/bin/python3 "$root/bench/resize_row.py" --cli "$cli" --box "${BOX:-1600x1600}" \
    --repeats "${REPEATS:-3}" --cli-note "${ZX_CLI_NOTE:-a Release build}" \
    --results "$root/bench/RESULTS-resize.md" "${pictures[@]}"
}
main "$@"
