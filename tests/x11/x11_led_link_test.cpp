// The LED link end to end through an X server: the X11 backend on both
// sides of a private Xvfb.
#include "link/x11/x11_lock_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "link/led_link.h"
#include "platform/transfer_log.h"
#include "support/no_pump.h"
#include "x11_lock_keys_fixture.h"

namespace varnix {
namespace {

using x11test::X11LockKeysTest;

// The LED link end to end through the server: the host sends a byte and
// receives one, against a small adapter on a second connection.
TEST_F(X11LockKeysTest, LedLinkMovesBytesBothWaysThroughTheServer) {
  constexpr int kToAdapter = 0xB4;
  constexpr int kToHost = 0x3C;
  auto host = OpenBackend();
  auto adapter = OpenBackend();
  ASSERT_NE(host, nullptr);
  ASSERT_NE(adapter, nullptr);

  int received = -1;
  std::thread adapter_side([&] {
    // Waits for the host to raise the strobe; false on time-out. The changes
    // come in order, so those up to the adapter's own clear (its pair
    // placed while the strobe was still on) are passed over.
    bool strobe_cleared = true;  // Scroll Lock starts off
    auto wait_strobe_on = [&](LockState& s) {
      while (adapter->NextIndicatorChange(s, 5000)) {
        if (!s.scroll) strobe_cleared = true;
        else if (strobe_cleared) return true;
      }
      return false;
    };
    auto clear_strobe = [&] {
      strobe_cleared = false;
      adapter->Toggle(Lock::Scroll);
    };
    auto place = [&](int bits) {
      LockState now;
      adapter->ReadLocks(now);
      if (now.num != ((bits & 1) != 0)) adapter->Toggle(Lock::Num);
      if (now.caps != ((bits & 2) != 0)) adapter->Toggle(Lock::Caps);
    };
    int value = 0;
    for (int p = 0; p < 4; ++p) {
      LockState s;
      if (!wait_strobe_on(s)) return;
      value |= ((s.num ? 1 : 0) + (s.caps ? 2 : 0)) << (2 * p);
      if (p == 3) place(kToHost & 3);  // the first answer pair goes with the last clear
      clear_strobe();
    }
    received = value;
    for (int p = 1; p < 4; ++p) {
      LockState s;
      if (!wait_strobe_on(s)) return;
      place(kToHost >> (2 * p));
      clear_strobe();
    }
  });

  test::NoPump pump;
  LineList log;
  Link link{*host, pump, log};
  SendByte(link, kToAdapter);
  const int answer = RecvByte(link);
  adapter_side.join();

  EXPECT_EQ(received, kToAdapter);
  EXPECT_EQ(answer, kToHost);
  EXPECT_EQ(TakeStrobeTimeouts(link), 0u);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Send B4", "Recv 3C"}));
}

}  // namespace
}  // namespace varnix
