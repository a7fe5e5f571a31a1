// XInput 2's raw key presses and releases, each naming the keyboard it came
// from, and the input devices' comings and goings, asked for on the root
// window: what the lock keys' disturbance judge and the joystick tester both
// listen to.
#pragma once

#include <X11/Xlib.h>

namespace varnix::x11 {

// Selects them; false where the server has no XInput 2. xi_opcode: the
// extension's opcode, that the events carry.
bool SelectRawKeyEvents(Display* display, int& xi_opcode);

}  // namespace varnix::x11
