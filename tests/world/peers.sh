#!/usr/bin/env bash
# The per-format table of the world corpus: files, read by both ImageMagick and libvips,
# marked by zandolex-cli, and matching ImageMagick as the world test requires (its verdicts
# for the listed files, from its output; it passes only when every other file matches).
# Files listed `like:OTHER` count as matching: they match ImageMagick's reading of OTHER.
#   tests/world/peers.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$build/bin/world_tests" > "$tmp/world.txt" 2>&1 || { echo "the world test fails" >&2; exit 1; }
"$build/bin/zandolex-cli" --text x --alpha 0 --format png -r --name '{name}.{ext}' \
  --output-dir "$tmp/out" --report "$tmp/report.jsonl" "$here/files" 2>/dev/null || true
cd "$here/files"
printf '%-6s %6s %10s %7s %9s\n' kind files "both read" marked matching
for kind in */; do
  kind=${kind%/}
  files=0 both=0 marked=0 matching=0
  while IFS= read -r -d '' f; do
    case "$f" in *LICENSE*|*PATENTS*|*SOURCE|*README*) continue ;; esac
    files=$((files + 1))
    convert-im6.q16 "$f[0]" -quiet null: >/dev/null 2>&1 || continue
    vips copy "$f" "$tmp/v.v" >/dev/null 2>&1 || continue
    both=$((both + 1))
    grep -F "\"source\":\"$here/files/$f\"" "$tmp/report.jsonl" | grep -q '"status":"written"' || continue
    marked=$((marked + 1))
    # A palette of 16-bit entries one level off counts as a match, as 16-bit samples do.
    if ! grep -qE "^listed: $f (differs|refused)" "$tmp/world.txt" &&
       ! { grep -qE "^listed: $f near" "$tmp/world.txt" && ! grep -qE "^$f near 16-bit palette" ../differences.txt; }; then
      matching=$((matching + 1))
    fi
  done < <(find "$kind" -type f -print0 | sort -z)
  printf '%-6s %6d %10d %7d %9d\n' "$kind" "$files" "$both" "$marked" "$matching"
done
