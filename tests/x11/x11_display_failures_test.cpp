// The X11 backend where there is no display it can use: none set, none
// answering, one that cannot serve the link, and one that goes away
// while the backend holds it.
#include "link/x11/x11_lock_keys.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "x11_lock_keys_fixture.h"
#include "x11_peer.h"
#include "xvfb_server.h"

namespace varnix {
namespace {

using x11test::Clock;
using x11test::MsSince;
using x11test::UnusedDisplay;
using x11test::X11Peer;
using x11test::XvfbServer;

// DISPLAY as the test wants it, restored afterwards.
class ScopedDisplayVariable {
 public:
  explicit ScopedDisplayVariable(const char* value) {
    if (const char* old = std::getenv("DISPLAY")) old_ = old;
    if (value != nullptr) setenv("DISPLAY", value, 1);
    else unsetenv("DISPLAY");
  }
  ~ScopedDisplayVariable() {
    if (old_) setenv("DISPLAY", old_->c_str(), 1);
    else unsetenv("DISPLAY");
  }

 private:
  std::optional<std::string> old_;
};

TEST(X11LockKeysOpen, NoDisplayGivesTheReasonWithoutWaiting) {
  const std::string unused = UnusedDisplay();
  const std::string kWhatToCheck =
      ": no X server answers there, or it refuses this user (check DISPLAY, that the server runs, and that it lets "
      "you connect)";
  struct Case {
    const char* env;       // DISPLAY, nullptr for unset
    const char* argument;  // Open's display_name
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, "DISPLAY is not set: there is no X display to use the lock keys on"},
      {"", nullptr, "DISPLAY is empty: there is no X display to use the lock keys on"},
      {"", "", "DISPLAY is empty: there is no X display to use the lock keys on"},
      {unused.c_str(), nullptr, "cannot open display " + unused + kWhatToCheck},
      {nullptr, unused.c_str(), "cannot open display " + unused + kWhatToCheck},
  };
  for (const Case& c : cases) {
    ScopedDisplayVariable env(c.env);
    std::string error = "stale";
    const auto start = Clock::now();
    auto keys = X11LockKeys::Open(c.argument, error);
    EXPECT_EQ(keys, nullptr);
    EXPECT_EQ(error, c.expected);
    EXPECT_LT(MsSince(start), 10000) << error;
  }
}

// Displays that cannot serve the link, each on a server of its own.
TEST(X11LockKeysOpen, ADisplayThatCannotServeGivesTheReason) {
  struct Case {
    std::vector<std::string> server_args;
    void (*spoil)(X11Peer&);  // nullptr: leave the keymap alone
    std::string expected;     // after "display :N" is put in for %
  };
  const Case cases[] = {
      {{"-extension", "XTEST"}, nullptr, "no XTest extension on display %: it is needed to press the lock keys"},
      {{},
       [](X11Peer& p) { ASSERT_TRUE(p.AddToModifier(p.KeycodeOfKeysym(0xffc9 /* F12 */), 5 /* mod3 */)); },
       "Scroll_Lock is on no modifier on display % and mod3, mod4 and mod5 are all in use, so it cannot be bound to one"},
      {{},
       [](X11Peer& p) { p.SetKeysym(p.KeycodeOfKeysym(0xff14 /* Scroll_Lock */), 0xffd1 /* F20 */); },
       "no Scroll_Lock key in the keyboard map on display %"},
  };
  for (const Case& c : cases) {
    XvfbServer own;
    std::string error;
    ASSERT_TRUE(own.Start(error, c.server_args)) << error;
    auto peer = X11Peer::Connect(own.display());
    ASSERT_NE(peer, nullptr);
    if (c.spoil != nullptr) c.spoil(*peer);
    const std::vector<unsigned char> before = peer->ModifierMap();
    std::string expected = c.expected;
    expected.replace(expected.find('%'), 1, own.display());

    auto keys = X11LockKeys::Open(own.display().c_str(), error);
    EXPECT_EQ(keys, nullptr);
    EXPECT_EQ(error, expected);
    EXPECT_EQ(peer->ModifierMap(), before) << "a failed start must leave the modifier map as it was";
  }
}

TEST(X11LockKeysLost, AServerThatGoesAwayReadsAsAllOffAndNeverCrashes) {
  XvfbServer own;
  std::string error;
  ASSERT_TRUE(own.Start(error)) << error;
  auto keys = X11LockKeys::Open(own.display().c_str(), error);
  ASSERT_NE(keys, nullptr) << error;
  keys->Toggle(Lock::Num);
  ASSERT_TRUE(keys->ReadState().num);
  EXPECT_TRUE(keys->connected());
  EXPECT_EQ(keys->Failure(), std::nullopt);

  own.Kill();
  EXPECT_EQ(keys->ReadState(), LockState{});
  EXPECT_FALSE(keys->connected());
  EXPECT_EQ(keys->last_error(), "lost the connection to display " + own.display());
  // Reported to the link as a failure of its own, and it stays.
  const KeysFailure lost{KeysFault::DisplayLost, "lost the connection to display " + own.display()};
  EXPECT_EQ(keys->Failure(), lost);
  EXPECT_TRUE(keys->BeginConversation());
  EXPECT_EQ(keys->Failure(), lost);
  keys->PressAndRelease(Lock::Caps, true);
  LockState locks{true, true, true};
  EXPECT_FALSE(keys->ReadLocks(locks));
  EXPECT_EQ(locks, LockState{});
  EXPECT_FALSE(keys->NextIndicatorChange(locks, 50));
  // Waits still wait, so that the link's loops do not spin.
  const auto start = Clock::now();
  keys->WaitForChange(100);
  EXPECT_GE(MsSince(start), 90);
  keys.reset();  // closing a dead connection is safe too
}

}  // namespace
}  // namespace varnix
