#!/usr/bin/env bash
# The Windows stage: installs what is missing, cross-builds the Windows
# programs in build-win/ with mingw-w64, and runs under wine, on a private
# Xvfb, the core's tests and the end-to-end test of varnixcfg.exe against
# varnix-emulator.exe; then makes the release ZIP and checks what it holds.
#
# Facts about wine that this relies on:
# - A fresh prefix takes about 8 s to create; with WINEDEBUG=-all and
#   WINEDLLOVERRIDES="mscoree,mshtml=" it asks nothing.
# - Wine processes share the lock states through the wine server, and a new
#   process starts with all locks off; a server left running with a lock on
#   makes the next process's first toggle look lost. So the server is let go
#   (wineserver -w) between the test programs and stopped (-k) at the end.
# - "Managed" off: wine draws the windows' frames itself, as Windows does,
#   so that the window's outer position and title bar are as on Windows.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" "$root/scripts/debian-packages-windows.txt"
build="$root/build-win"

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DVARNIX_WERROR=ON
cmake --build "$build" -j"$(nproc)"

export WINEPREFIX="$build/wineprefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

xvfb_pid=""
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

# A display of our own: Xvfb picks a free number and tells it on a file.
# As large as a screen that runs at 150 %: the window at that scale (one of
# the tests) must fit on it, as Windows keeps a window within its screen.
display_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -noreset -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -s "$display_file" ] && break; sleep 0.1; done
display=":$(tr -d '[:space:]' < "$display_file")"
rm -f "$display_file"
[ "$display" != ":" ] || { echo "test-windows: Xvfb did not start" >&2; exit 1; }
export DISPLAY="$display"

rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
wineserver -w

ctest --test-dir "$build" -R '^(core_tests|win32_emulator)$' --output-on-failure
wineserver -w
ctest --test-dir "$build" -R '^win32_e2e$' --output-on-failure
wineserver -w
ctest --test-dir "$build" -R '^packaging_windows_zip$' --output-on-failure
wineserver -w
