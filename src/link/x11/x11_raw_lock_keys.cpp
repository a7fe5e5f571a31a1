#include "link/x11/x11_raw_lock_keys.h"

#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "link/x11/x11_names.h"
#include "link/x11/x11_raw_key_events.h"

namespace varnix::x11 {

void RawLockKeys::Select() {
  Display* display = connection_.display;
  tap_atom_ = XInternAtom(display, kAdapterTapProperty, False);
  XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
  int opcode = -1;
  if (!SelectRawKeyEvents(display, opcode)) return;
  xi_opcode_ = opcode;
  FindXtestDevices();
}

void RawLockKeys::FindXtestDevices() {
  xtest_devices_.clear();
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(connection_.display, XIAllDevices, &count);
  for (int i = 0; info != nullptr && i < count; ++i) {
    if (info[i].use == XISlaveKeyboard && std::strstr(info[i].name, "XTEST") != nullptr)
      xtest_devices_.insert(info[i].deviceid);
  }
  if (info != nullptr) XIFreeDeviceInfo(info);
}

bool RawLockKeys::OnGenericEvent(XGenericEventCookie& cookie) {
  // Once the event data has been fetched it must be freed, so every branch below runs on to the
  // single exit. True is returned only for a device change.
  if (cookie.extension != xi_opcode_ || !XGetEventData(connection_.display, &cookie)) return false;
  bool devices_changed = false;
  if (cookie.evtype == XI_HierarchyChanged) {
    // The set is rebuilt before judge_ hears of the change, so it gets the current devices.
    FindXtestDevices();
    judge_.DevicesChanged(xtest_devices_);
    devices_changed = true;
  } else if (cookie.evtype == XI_RawKeyPress || cookie.evtype == XI_RawKeyRelease) {
    const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
    const bool press = cookie.evtype == XI_RawKeyPress;
    // An index of 3 means that the keycode is no lock key.
    const auto lock = std::find(std::begin(keycodes_), std::end(keycodes_), raw->detail) - std::begin(keycodes_);
    if (lock < 3) {
      if (xtest_devices_.count(raw->sourceid) != 0) {
        judge_.XtestKey(raw->sourceid, static_cast<int>(lock), press, raw->time);
      } else if (press) {
        judge_.OtherPress(raw->sourceid);
      }
    }
  }
  XFreeEventData(connection_.display, &cookie);
  return devices_changed;
}

void RawLockKeys::OnProperty(const XPropertyEvent& event) {
  if (event.atom != tap_atom_ || event.window != DefaultRootWindow(connection_.display)) return;
  // Setting the property opens a tap and deleting it closes one.
  judge_.Tap(event.state == PropertyNewValue);
}

}  // namespace varnix::x11
