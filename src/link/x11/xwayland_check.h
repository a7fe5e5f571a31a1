// What kind of X server a display is: none reachable, a real X server, or
// Xwayland, the X server of a Wayland desktop. On Xwayland the lock keys of
// the X11 backend cannot reach the adapter: its XTest presses go through the
// compositor's input emulation (or never leave the X server), another
// keyboard's lock changes show only while the window has the focus, and
// Scroll Lock cannot be bound to a lock. Start-up asks this before it chooses
// the X11 backend.
#pragma once

namespace varnix {

enum class XServerKind { NoDisplay, X11, Xwayland };

// Opens its own short connection to display_name ($DISPLAY when null or empty).
XServerKind ProbeXServer(const char* display_name);

}  // namespace varnix
