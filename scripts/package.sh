#!/usr/bin/env bash
# Makes a release package from a build of its own, optimised and without the
# tests, after installing whatever is missing:
#   scripts/package.sh          the Debian package: build-release/varnixcfg_VERSION_ARCH.deb
#   scripts/package.sh windows  the Windows ZIP, cross-built with mingw-w64:
#                               build-win-release/varnixcfg-VERSION-windows-x64.zip
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
case "${1:-deb}" in
  deb)
    "$root/scripts/install-deps.sh"
    build="$root/build-release"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVARNIX_BUILD_TESTS=OFF
    cmake --build "$build" -j"$(nproc)"
    (cd "$build" && cpack -G DEB)
    ls -l "$build"/*.deb
    ;;
  windows)
    "$root/scripts/install-deps.sh" "$root/scripts/debian-packages-windows.txt"
    build="$root/build-win-release"
    cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
          -DCMAKE_BUILD_TYPE=Release -DVARNIX_BUILD_TESTS=OFF
    cmake --build "$build" -j"$(nproc)"
    (cd "$build" && cpack -G ZIP)
    ls -l "$build"/*.zip
    ;;
  *)
    echo "usage: $0 [deb | windows]" >&2
    exit 2
    ;;
esac
