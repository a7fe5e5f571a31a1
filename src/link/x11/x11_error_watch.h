// Lost connections: Xlib's fatal I/O error and protocol error handlers made
// to return for the backend's own connections (after marking them lost), and
// to chain to the handlers installed before for every other connection.
#pragma once

#include <X11/Xlib.h>

namespace varnix::x11 {

// Marks *lost when the connection breaks, instead of letting Xlib exit.
void Watch(Display* display, bool* lost);
void Unwatch(Display* display, bool* lost);

}  // namespace varnix::x11
