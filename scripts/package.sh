#!/usr/bin/env bash
# Builds the Debian packages into dist/:
#   quillon_VERSION_ARCH.deb         the window and the command line
#   quillon-devsim_VERSION_ARCH.deb  the device simulator (a testing tool)
# from a fresh Release build in build-package/, without sanitizers and with
# Debian's hardening flags. Run as root on Debian: it installs what is
# missing. Install the result with: apt install ./dist/quillon_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
install_deps

dir=build-package
rm -rf "$dir"
mkdir -p dist
rm -f dist/quillon_*.deb dist/quillon-devsim_*.deb

# Debian's compiler and linker flags for packages (stack protector,
# _FORTIFY_SOURCE, RELRO, immediate binding). CMake does not read CPPFLAGS.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
export CFLAGS="$CPPFLAGS $CFLAGS" CXXFLAGS="$CPPFLAGS $CXXFLAGS"

echo "== package: configure and build (Release) in $dir"
# Only the packaged programs are built: the install step does not build
# everything first (CMAKE_SKIP_INSTALL_ALL_DEPENDENCY).
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLON_SANITIZE= \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" --target packaged_files

echo "== package: cpack"
(cd "$dir" && cpack -G DEB >/dev/null)
cp "$dir"/quillon_*.deb "$dir"/quillon-devsim_*.deb dist/
for deb in dist/quillon_*.deb dist/quillon-devsim_*.deb; do
    echo "   $deb ($(du -h "$deb" | cut -f1))"
done
