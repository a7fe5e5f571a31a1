// The joystick tester's keys on an X display: XInput 2 raw key presses and
// releases, each with the keyboard it came from (its source device), on a
// connection of its own. An X server's key codes are the kernel's plus 8
// (evdev and libinput, Xvfb): they map to HID usages through the kernel's
// table. It only listens: nothing is grabbed, no lock key is touched, and
// every keyboard is heard; a key names its keyboard, so that the adapter's
// can be told from the others. No X header is included here.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "link/key_source.h"

namespace varnix {

class X11KeySource : public KeySource {
 public:
  // display_name: "" for $DISPLAY.
  explicit X11KeySource(std::string display_name);
  ~X11KeySource() override;
  X11KeySource(const X11KeySource&) = delete;
  X11KeySource& operator=(const X11KeySource&) = delete;

  // False when the display cannot be opened or has no XInput 2.
  bool Start() override;
  std::optional<KeyEvent> NextKey(std::uint32_t max_ms) override;
  void Stop() override;
  std::optional<KeysFailure> Failure() const override { return failure_; }

 private:
  struct Impl;
  std::string display_name_;
  std::unique_ptr<Impl> impl_;
  std::optional<KeysFailure> failure_;
};

}  // namespace varnix
