#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for a bounded time on a
# copy of its seed corpus (fuzz/corpus/<target>), so the tree is never modified. A crash, a
# sanitizer report or a mismatch fails the script; the input that caused it is kept in
# build-fuzz/artifacts/<target>/.
#   tools/fuzz.sh [seconds per target, default 60] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
dir=build-fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZX_FUZZ=ON -DZX_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target fuzz_all
targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < "$dir/fuzz/fuzz_targets.txt"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for t in "${targets[@]}"; do
  [ -n "$t" ] || continue
  corpus=$dir/corpus/$t
  artifacts=$dir/artifacts/$t
  mkdir -p "$corpus" "$artifacts"
  [ -d "fuzz/corpus/$t" ] && cp -rn "fuzz/corpus/$t/." "$corpus/"
  # Other projects' test pictures as seeds for the decoders.
  if [ "$t" = decode_fuzz ]; then mkdir -p "$corpus/world" && cp -rn tests/world/files/. "$corpus/world/"; fi
  echo "== fuzz $t (${seconds} s)"
  "$dir/fuzz/$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" 2>"$dir/fuzz-$t.log" || {
    tail -n 60 "$dir/fuzz-$t.log"
    echo "fuzz target $t failed; see $dir/fuzz-$t.log and $artifacts/" >&2
    exit 1
  }
  grep -E '^stat::number_of_executed_units|^Done' "$dir/fuzz-$t.log" || true
done
