#!/usr/bin/env bash
# Takes the window's pictures in docs/ on a private Xvfb (no window manager,
# so the picture is the window alone), with the emulator serving its demo
# image: screenshot.png after a Read, screenshot-ending.png after a Verify
# once the emulator has gone (not connected), screenshot-menu.png with the
# File menu open. The clicks go through XTest, the pictures through
# imagemagick's import.
#   scripts/screenshots.sh [BUILD_DIR]     (default: build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
if [ -z "${VARNIX_SCREENSHOTS_DISPLAY:-}" ]; then
  VARNIX_SCREENSHOTS_DISPLAY=1 exec xvfb-run -a -s "-screen 0 800x640x24" "$0" "$build"
fi

program="$build/src/ui/qt/varnixcfg"
emulator="$build/src/emulators/linux/varnix-emulator"
title="VARNIX configuration settings"
work="$(mktemp -d)"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$work"' EXIT

# click X Y: a left click at this place of the screen.
click() {
  python3 - "$1" "$2" <<'EOF'
import ctypes, sys
x11, xtst = ctypes.CDLL("libX11.so.6"), ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
display = ctypes.c_void_p(x11.XOpenDisplay(None))
xtst.XTestFakeMotionEvent(display, -1, int(sys.argv[1]), int(sys.argv[2]), 0)
xtst.XTestFakeButtonEvent(display, 1, 1, 0)
xtst.XTestFakeButtonEvent(display, 1, 0, 0)
x11.XCloseDisplay(display)
EOF
}
# pixel X Y: the screen's colour there, as #RRGGBB.
pixel() { import -window root -crop "1x1+$1+$2" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -1; }
# wait_for COLOUR X Y: waits (half a minute at most) until the screen shows it there.
wait_for() {
  for _ in $(seq 300); do
    [ "$(pixel "$2" "$3")" = "$1" ] && return 0
    sleep 0.1
  done
  import -window root "$build/screenshots-failed.png"
  echo "screenshots: $1 did not show at $2,$3 (the screen: $build/screenshots-failed.png)" >&2
  cat "$work/program.log" "$work/emulator.log" >&2
  exit 1
}

export HOME="$work" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=xcb
for _ in $(seq 100); do
  xset q >/dev/null 2>&1 && break
  sleep 0.1
done
"$emulator" --demo >"$work/emulator.log" 2>&1 &
pids+=($!)
"$program" >"$work/program.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do
  xwininfo -name "$title" >/dev/null 2>&1 && break
  sleep 0.1
done
info="$(xwininfo -name "$title")"
window="$(awk '/Window id:/ {print $4}' <<<"$info")"
left="$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info")"
top="$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")"
height="$(awk '/Height:/ {print $2}' <<<"$info")"
# The layout's places (src/form/form_layout.cpp) lie below the menu bar,
# above the status line (44 pixels): its client area is 510 pixels high.
client_top=$((top + height - 510 - 44))
sleep 1  # the first paint

# Read, once its gauge is white (drawn): green at its start when done.
wait_for "#FFFFFF" $((left + 115)) $((client_top + 412))
click $((left + 60)) $((client_top + 420))
wait_for "#008000" $((left + 115)) $((client_top + 412))
sleep 1  # the ending's half-second wait, after which the buttons are back
import -window "$window" "$root/docs/screenshot.png"

# Verify with the emulator gone: red, not connected.
kill "${pids[0]}"
wait "${pids[0]}" 2>/dev/null || true
click $((left + 61)) $((client_top + 484))
wait_for "#FF0000" $((left + 115)) $((client_top + 476))
sleep 1
import -window "$window" "$root/docs/screenshot-ending.png"

# The File menu, open over the window's top-left corner: the window's
# corner down to a little below the menu's own window.
click $((left + 18)) $((top + 8))
sleep 1
menu="$(xwininfo -root -tree | grep '("varnixcfg" "VARNIXCFG")' | grep -v "^ *$window " |
        grep -o '[0-9]*x[0-9]*+[0-9]*+[0-9]*' | head -1)"
IFS='x+' read -r _ menu_height _ menu_top <<<"$menu"
import -window root -crop "300x$((menu_top + menu_height + 4 - top))+$left+$top" +repage \
  "$root/docs/screenshot-menu.png"
echo "screenshots: docs/screenshot.png, docs/screenshot-ending.png, docs/screenshot-menu.png"
