#!/usr/bin/env bash
# The JPEG row: ours `--format jpeg --quality 90` against ImageMagick, libvips and Pillow
# writing JPEG at quality 90 with the same text mark on the same photos, side by side in one
# run. From the repository root:
#
#   bash bench/jpeg_row.sh
#
# Installs what is missing, builds zandolex-cli in a Release tree (BUILD_DIR, default
# build-bench; ZX_CLI=PATH uses that program instead), times every tool REPEATS times
# (default 3), checks every output and writes bench/RESULTS-jpeg.md.
set -euo pipefail

main() {
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${BUILD_DIR:-$root/build-bench}"
need=(ukui-wallpapers lomiri-wallpapers-16.04 lomiri-wallpapers-20.04 imagemagick
      libvips-tools python3-pil fonts-noto-cjk cmake ninja-build)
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
# The photos: the JPEG files of the wallpaper packages.
mapfile -t photos < <(dpkg -L ukui-wallpapers lomiri-wallpapers-16.04 lomiri-wallpapers-20.04 |
                      grep -iE '\.jpe?g$' | sort -u)
exec /usr/bin/python3 "$root/bench/jpeg_row.py" --cli "$cli" \
    --repeats "${REPEATS:-3}" --cli-note "${ZX_CLI_NOTE:-a Release build}" --results "$root/bench/RESULTS-jpeg.md" "${photos[@]}"
}
main "$@"
