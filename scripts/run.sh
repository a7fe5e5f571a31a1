#!/usr/bin/env bash
# Installs what is missing, builds the program and the adapter's emulator
# (build/src/emulators/linux/varnix-emulator, to try it without an adapter)
# and starts the program on the current display, with the given arguments.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build"
cmake --build "$root/build" -j"$(nproc)" --target varnixcfg varnix-emulator
exec "$root/build/src/ui/qt/varnixcfg" "$@"
