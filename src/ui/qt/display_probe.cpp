#include "ui/qt/display_probe.h"

#include <X11/Xlib.h>

namespace varnix::qt {

bool DisplayReachable() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XCloseDisplay(display);
  return true;
}

}  // namespace varnix::qt
