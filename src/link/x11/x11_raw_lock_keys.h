// Who pressed the lock keys, where the server says so: with XInput 2 each
// raw key press and release names the device it came from, and the
// emulated adapter marks its taps with a property of the root window (see
// kAdapterTapProperty). This part selects those events and hands what they
// tell to the disturbance judge.
#pragma once

#include <X11/Xlib.h>

#include <set>

#include "link/x11/x11_connection.h"
#include "link/x11/x11_disturbance_judge.h"

namespace varnix::x11 {

class RawLockKeys {
 public:
  // keycodes: the three lock keys' codes, filled in before Select.
  RawLockKeys(Connection& connection, const KeyCode (&keycodes)[3], DisturbanceJudge& judge)
      : connection_(connection), keycodes_(keycodes), judge_(judge) {}

  // Asks for the tap property's changes, and for the raw lock-key events and
  // device changes where the server has XInput 2.
  void Select();
  // Whether the server has XInput 2 (known after Select).
  bool available() const { return xi_opcode_ >= 0; }
  // The property that marks the emulated adapter's taps.
  Atom tap_atom() const { return tap_atom_; }

  // An event of XInput 2; true when it shows the input devices changed.
  bool OnGenericEvent(XGenericEventCookie& cookie);
  void OnProperty(const XPropertyEvent& event);

 private:
  void FindXtestDevices();

  Connection& connection_;
  const KeyCode (&keycodes_)[3];
  DisturbanceJudge& judge_;
  int xi_opcode_ = -1;  // -1: no XInput 2, sources unknown
  std::set<int> xtest_devices_;
  Atom tap_atom_ = None;
};

}  // namespace varnix::x11
