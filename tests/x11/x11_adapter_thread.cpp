/*
 * Drives an emulated adapter in a loop on its own thread: each indicator change read through eyes_
 * goes to Observe with a timestamp, Poll runs between waits, and the adapter's key presses come
 * back through Presses.
 */
#include "x11_adapter_thread.h"

#include <algorithm>
#include <chrono>

#include "link/x11/x11_lock_keys.h"
#include "x11_peer.h"

namespace varnix::x11test {

namespace {

class Presses : public AdapterKeys {
 public:
  Presses(X11LockKeys& eyes, X11Peer& hands, AdapterOnDisplay::Keyboard keyboard)
      : eyes_(eyes), hands_(hands), keyboard_(keyboard) {}
  void Toggle(Lock lock) override {
    if (keyboard_ == AdapterOnDisplay::Keyboard::Xtest) {
      eyes_.Toggle(lock);
    } else {
      hands_.ToggleOnOtherKeyboard(lock);
    }
  }

 private:
  X11LockKeys& eyes_;
  X11Peer& hands_;
  AdapterOnDisplay::Keyboard keyboard_;
};

// Cut to 32 bits, so it wraps after about 49.7 days; only differences between two values mean
// anything.
std::uint32_t NowMs() {
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

AdapterOnDisplay::AdapterOnDisplay(const std::string& display, Keyboard keyboard, AdapterConfig config)
    : keyboard_(keyboard) {
  std::string error;
  eyes_ = X11LockKeys::Open(display.c_str(), error);
  hands_ = X11Peer::Connect(display);
  ok_ = eyes_ != nullptr && hands_ != nullptr;
  // Started last, and only with both connections open, so Run can use them unchecked.
  if (ok_) thread_ = std::thread([this, config] { Run(config); });
}

AdapterOnDisplay::~AdapterOnDisplay() {
  stop_ = true;
  // Run uses eyes_ and hands_, so it must end before they are destroyed; after a failed connect
  // there is no thread to join.
  if (thread_.joinable()) thread_.join();
}

void AdapterOnDisplay::Run(AdapterConfig config) {
  Presses presses(*eyes_, *hands_, keyboard_);
  EmulatedAdapter adapter(config, presses);
  LockState state;
  if (eyes_->ReadLocks(state)) adapter.Observe(state, NowMs());
  while (!stop_) {
    adapter.Poll(NowMs());
    int timeout = 20;  // so that a stop is seen in good time
    // The signed difference survives the wrap: a deadline 5 ms past gives -5 and waits 0, one 300
    // ms ahead waits 20.
    if (auto deadline = adapter.NextDeadline())
      timeout = std::clamp<int>(static_cast<std::int32_t>(*deadline - NowMs()), 0, timeout);
    if (eyes_->NextIndicatorChange(state, timeout)) adapter.Observe(state, NowMs());
  }
}

}  // namespace varnix::x11test
