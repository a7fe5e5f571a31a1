// What the tests of the X11 backend on a private Xvfb share: the suite
// X11LockKeysTest, one server for all its tests, with a second connection
// (the peer) playing the other keyboard. Its tests are in several files,
// each named for what it tests, so the fixture is in a named namespace:
// GoogleTest wants one fixture type for every test of a suite.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "link/x11/x11_lock_keys.h"
#include "x11_peer.h"
#include "xvfb_suite.h"

namespace varnix::x11test {

using Clock = std::chrono::steady_clock;

inline long MsSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Bit of a modifier row in ModifiersOfKey: mod3, mod4, mod5.
inline constexpr unsigned kMod3To5 = (1u << 5) | (1u << 6) | (1u << 7);

class X11LockKeysTest : public XvfbSuite {
 protected:
  void SetUp() override {
    XvfbSuite::SetUp();
    if (HasFatalFailure()) return;
    peer_ = X11Peer::Connect(display());
    ASSERT_NE(peer_, nullptr) << "cannot connect to the test server " << display();
    peer_->SetLocks({});
  }

  std::unique_ptr<X11LockKeys> OpenBackend() {
    std::string error;
    auto keys = X11LockKeys::Open(display().c_str(), error);
    EXPECT_NE(keys, nullptr) << error;
    return keys;
  }

  // Toggles through the backend and reads its state back, so that the toggle
  // has been applied before the peer looks: a flushed key event may still
  // wait in the server when another connection's request is answered.
  static void ToggleApplied(X11LockKeys& keys, Lock lock) {
    keys.Toggle(lock);
    LockState ignored;
    keys.ReadLocks(ignored);
  }

  std::unique_ptr<X11Peer> peer_;
};

// Sets an indicator's map for the test and puts the old one back after.
class ScopedIndicatorMap {
 public:
  ScopedIndicatorMap(X11Peer& peer, const char* name, const X11Peer::IndicatorMap& map)
      : peer_(peer), name_(name), old_(peer.GetIndicatorMap(name)) {
    peer_.SetIndicatorMap(name_, map);
  }
  ~ScopedIndicatorMap() { peer_.SetIndicatorMap(name_, old_); }

 private:
  X11Peer& peer_;
  const char* name_;
  X11Peer::IndicatorMap old_;
};

// A keymap whose Scroll Lock indicator shows no modifier at all.
inline X11Peer::IndicatorMap FollowingNothing(X11Peer& peer) {
  X11Peer::IndicatorMap map = peer.GetIndicatorMap("Scroll Lock");
  map.which_mods = 0;
  map.real_mods = 0;
  map.vmods = 0;
  return map;
}

}  // namespace varnix::x11test
