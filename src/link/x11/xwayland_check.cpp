// Xwayland names itself by its XWAYLAND extension (version 23.1 and later);
// older ones are told by their input devices, which XInput lists as
// "xwayland-pointer", "xwayland-keyboard" and the like.
#include "link/x11/xwayland_check.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>

#include <cstring>

namespace varnix {

XServerKind ProbeXServer(const char* display_name) {
  Display* display = XOpenDisplay(display_name != nullptr && *display_name != '\0' ? display_name : nullptr);
  if (display == nullptr) return XServerKind::NoDisplay;
  int opcode = 0, event = 0, error = 0;
  bool xwayland = XQueryExtension(display, "XWAYLAND", &opcode, &event, &error) != 0;
  if (!xwayland && XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) {
    int count = 0;
    if (XDeviceInfo* devices = XListInputDevices(display, &count)) {
      for (int i = 0; i < count && !xwayland; ++i)
        xwayland = devices[i].name != nullptr && std::strncmp(devices[i].name, "xwayland-", 9) == 0;
      XFreeDeviceList(devices);
    }
  }
  XCloseDisplay(display);
  return xwayland ? XServerKind::Xwayland : XServerKind::X11;
}

}  // namespace varnix
