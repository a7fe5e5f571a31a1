// The test itself as a program of ours on an X display: the core's link over
// an X11 backend of its own, with the window kept in memory (its pin lists
// built, as a window's creation builds them). The end-to-end tests use it as
// the host that talks to the emulator, or as a second program beside the
// real one.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "config/port_settings.h"
#include "form/memory_form.h"
#include "link/led_link.h"
#include "link/x11/x11_lock_keys.h"
#include "support/no_pump.h"

namespace varnix::e2e {

struct X11Host {
  std::unique_ptr<X11LockKeys> keys;
  test::NoPump pump;
  MemoryForm form;
  std::optional<Link> link;  // none when the display could not be opened (the test has failed)

  explicit X11Host(const std::string& display) {
    std::string error;
    keys = X11LockKeys::Open(display.c_str(), error);
    EXPECT_TRUE(keys) << error;
    BuildPinLists(form);
    if (keys) link.emplace(Link{*keys, pump, form});
  }
};

}  // namespace varnix::e2e
