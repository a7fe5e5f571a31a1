#include "emulators/linux/x11_joystick.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "link/x11/x11_error_watch.h"

namespace varnix {

struct X11Joystick::Impl {
  Display* display = nullptr;
  bool lost = false;  // the server went away: nothing more is sent
  ~Impl() {
    if (display == nullptr) return;
    x11::Unwatch(display, &lost);
    XCloseDisplay(display);
  }
};

X11Joystick::X11Joystick(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Joystick::~X11Joystick() = default;

std::unique_ptr<X11Joystick> X11Joystick::Open(const std::string& display_name, std::string& error) {
  auto impl = std::make_unique<Impl>();
  impl->display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (impl->display == nullptr) {
    error = "--joystick: cannot open the X display to press the joystick's keys on";
    return nullptr;
  }
  x11::Watch(impl->display, &impl->lost);
  return std::unique_ptr<X11Joystick>(new X11Joystick(std::move(impl)));
}

bool X11Joystick::Key(std::uint16_t kernel_code, bool press) {
  if (impl_->lost) return false;
  // An X server's key codes are the kernel's plus 8.
  XTestFakeKeyEvent(impl_->display, kernel_code + 8u, press ? True : False, CurrentTime);
  XFlush(impl_->display);
  return !impl_->lost;
}

}  // namespace varnix
