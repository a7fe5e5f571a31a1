#include "link/x11/x11_raw_key_events.h"

#include <X11/extensions/XInput2.h>

namespace varnix::x11 {

bool SelectRawKeyEvents(Display* display, int& xi_opcode) {
  int event_base = 0, error_base = 0, opcode = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event_base, &error_base)) return false;
  int major = 2, minor = 0;
  if (XIQueryVersion(display, &major, &minor) != Success || major < 2) return false;
  // Raw presses and releases once each, through the master keyboard (the
  // slave's copy names the same source); devices coming and going through
  // any device.
  unsigned char raw_bits[XIMaskLen(XI_LASTEVENT)] = {};
  unsigned char hierarchy_bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(raw_bits, XI_RawKeyPress);
  XISetMask(raw_bits, XI_RawKeyRelease);
  XISetMask(hierarchy_bits, XI_HierarchyChanged);
  XIEventMask masks[2] = {{XIAllMasterDevices, static_cast<int>(sizeof raw_bits), raw_bits},
                          {XIAllDevices, static_cast<int>(sizeof hierarchy_bits), hierarchy_bits}};
  XISelectEvents(display, DefaultRootWindow(display), masks, 2);
  xi_opcode = opcode;
  return true;
}

}  // namespace varnix::x11
