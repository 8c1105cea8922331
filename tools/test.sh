#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test twice: a plain build, then a build
# with AddressSanitizer and UndefinedBehaviorSanitizer; then runs every fuzz target for about
# a minute (ZX_FUZZ_SECONDS sets how long).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh test
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
# A copy every user can read: some tests run the program as an unprivileged user, and the
# clone may sit in a folder only its owner may enter (as root's home is).
lsan_supp=$(mktemp /tmp/zandolex-lsan.XXXXXX.supp)
trap 'rm -f "$lsan_supp"' EXIT
cp tests/lsan.supp "$lsan_supp"
chmod 644 "$lsan_supp"
export LSAN_OPTIONS=suppressions=$lsan_supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for variant in plain sanitize; do
  dir=build-test-$variant
  flag=OFF; [ $variant = sanitize ] && flag=ON
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZX_SANITIZE=$flag >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== tests ($variant build)"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
done
echo "== fuzz targets"
tools/fuzz.sh "${ZX_FUZZ_SECONDS:-60}"
# As root (CI): build the .deb, install it, run it as a normal user, remove it.
echo "== package test"
bash tests/install/deb_test.sh
# The recipes of deploy/ on real engines: GNU parallel over ssh, podman, Slurm (root or sudo).
echo "== engine tests"
bash tests/engines/run.sh
