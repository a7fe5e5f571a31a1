// One connection of the X11 backend to its server, as every part of the
// backend that talks to the server shares it: the display, whether it has
// been lost (x11_error_watch.h marks it) and why.
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace varnix::x11 {

struct Connection {
  Display* display = nullptr;
  bool lost = false;  // set by the error handlers; every later call then does nothing
  std::string name;   // the display's name as connected, e.g. ":91"
  std::string last_error;

  // Whether the connection is lost; gives last_error its text the first time.
  bool CheckLost() {
    if (lost && last_error.empty()) last_error = "lost the connection to display " + name;
    return lost;
  }
};

}  // namespace varnix::x11
