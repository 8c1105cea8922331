#!/usr/bin/env bash
# Builds the Debian package build-package/zandolex_<version>_<arch>.deb: a Release build of
# the two programs and their man pages only (no tests, no bench), installed under /usr and
# packed by CPack, with dependencies from dpkg-shlibdeps.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh build
dir=build-package
# Debian's hardening flags (fortify, stack protector, PIE, relro, bindnow), as a packaged
# build uses. They reach the cache at the first configure of the tree.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CXXFLAGS LDFLAGS
# The install step builds only what it installs, not every target of the tree.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZX_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" --target zandolex zandolex-cli zx_man_pages
rm -f "$dir"/zandolex_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/zandolex_*.deb
