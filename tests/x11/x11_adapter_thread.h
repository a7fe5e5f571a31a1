// The emulated adapter on the test display, run by a thread of the test: it
// follows every indicator change through a connection of its own, in the
// server's order, and answers either through XTest (the keyboard every
// client's synthesized keys come from, as the emulator program presses) or
// on the server's own keyboard (a keyboard of its own, as a real adapter is).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "sim/emulated_adapter.h"

namespace varnix {
class X11LockKeys;
}

namespace varnix::x11test {

class X11Peer;

class AdapterOnDisplay {
 public:
  enum class Keyboard { Xtest, ServersOwn };

  // Starts answering at once; ok() tells whether it could connect.
  AdapterOnDisplay(const std::string& display, Keyboard keyboard, AdapterConfig config);
  // Stops the thread and disconnects.
  ~AdapterOnDisplay();
  AdapterOnDisplay(const AdapterOnDisplay&) = delete;
  AdapterOnDisplay& operator=(const AdapterOnDisplay&) = delete;

  bool ok() const { return ok_; }

 private:
  void Run(AdapterConfig config);

  Keyboard keyboard_;
  std::unique_ptr<X11LockKeys> eyes_;
  std::unique_ptr<X11Peer> hands_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace varnix::x11test
