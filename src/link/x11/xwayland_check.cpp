// Xwayland names itself by its XWAYLAND extension (version 23.1 and later).
// Older ones are told by their RandR outputs, which stand for the
// compositor's outputs and carry Xwayland's own "RANDR Emulation" property
// (named "XWAYLAND0" and on in the oldest), and by their input devices,
// which XInput lists as "xwayland-pointer", "xwayland-keyboard" and the like.
// The input devices alone do not do: on a seat with no keyboard and no
// pointer an older Xwayland has none.
#include "link/x11/xwayland_check.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/Xrandr.h>

#include <cstring>

namespace varnix {
namespace {

bool HasExtension(Display* display, const char* name) {
  int opcode = 0, event = 0, error = 0;
  return XQueryExtension(display, name, &opcode, &event, &error) != 0;
}

bool RandrOutputsOfXwayland(Display* display) {
  int event = 0, error = 0;
  if (!XRRQueryExtension(display, &event, &error)) return false;
  // The atom is there only once some client or the server has named it.
  const Atom emulation = XInternAtom(display, "RANDR Emulation", True);
  bool xwayland = false;
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
  if (resources == nullptr) return false;
  for (int i = 0; i < resources->noutput && !xwayland; ++i) {
    if (XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i])) {
      xwayland = info->name != nullptr && std::strncmp(info->name, "XWAYLAND", 8) == 0;
      XRRFreeOutputInfo(info);
    }
    if (!xwayland && emulation != None) {
      int count = 0;
      if (Atom* properties = XRRListOutputProperties(display, resources->outputs[i], &count)) {
        for (int p = 0; p < count && !xwayland; ++p) xwayland = properties[p] == emulation;
        XFree(properties);
      }
    }
  }
  XRRFreeScreenResources(resources);
  return xwayland;
}

bool InputDevicesOfXwayland(Display* display) {
  if (!HasExtension(display, "XInputExtension")) return false;
  bool xwayland = false;
  int count = 0;
  if (XDeviceInfo* devices = XListInputDevices(display, &count)) {
    for (int i = 0; i < count && !xwayland; ++i)
      xwayland = devices[i].name != nullptr && std::strncmp(devices[i].name, "xwayland-", 9) == 0;
    XFreeDeviceList(devices);
  }
  return xwayland;
}

}  // namespace

XServerKind ProbeXServer(const char* display_name) {
  Display* display = XOpenDisplay(display_name != nullptr && *display_name != '\0' ? display_name : nullptr);
  if (display == nullptr) return XServerKind::NoDisplay;
  const bool xwayland =
      HasExtension(display, "XWAYLAND") || RandrOutputsOfXwayland(display) || InputDevicesOfXwayland(display);
  XCloseDisplay(display);
  return xwayland ? XServerKind::Xwayland : XServerKind::X11;
}

}  // namespace varnix
