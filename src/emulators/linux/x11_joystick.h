// The joystick's keys on the X display, for --joystick: XTest presses and
// releases of the X key code of a kernel key code (plus 8, as evdev and
// libinput servers and Xvfb have them), on a connection of its own. No X
// header is included here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace varnix {

class X11Joystick {
 public:
  // display_name: "" for $DISPLAY. Nothing, with error set, when it cannot be opened.
  static std::unique_ptr<X11Joystick> Open(const std::string& display_name, std::string& error);
  ~X11Joystick();
  X11Joystick(const X11Joystick&) = delete;
  X11Joystick& operator=(const X11Joystick&) = delete;

  // A press or release of the kernel key code's key; false when the
  // connection is gone.
  bool Key(std::uint16_t kernel_code, bool press);

 private:
  struct Impl;
  explicit X11Joystick(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace varnix
