// Which indicator changes are this connection's own presses, by the serials
// of the requests that sent them, and when someone else may still hold a key.
#include "link/x11/x11_own_presses.h"

#include <gtest/gtest.h>

#include <vector>

namespace varnix::x11 {
namespace {

TEST(X11OwnPresses, AChangeIsOwnUnderThePressOrItsReleaseWhateverComesBetween) {
  struct Step {
    bool sent;  // a press sent under serial; else a change notified under it
    unsigned long serial;
    bool own;  // for a change: whether it is taken for an own one
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"the press's change", {{true, 10, false}, {false, 10, true}}},
      {"the release's change", {{true, 10, false}, {false, 11, true}}},
      {"each press has one change", {{true, 10, false}, {false, 10, true}, {false, 11, false}}},
      {"a later change is someone else's", {{true, 10, false}, {false, 10, true}, {false, 20, false}}},
      {"a change before the press is someone else's, and the press still waits",
       {{true, 10, false}, {false, 9, false}, {false, 10, true}}},
      {"a key pressed again before its first change was seen",
       {{true, 10, false}, {true, 12, false}, {false, 10, true}, {false, 13, true}}},
      {"a press that changed nothing is dropped once a later change had its turn",
       {{true, 10, false}, {false, 30, false}, {true, 40, false}, {false, 40, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OwnPresses presses;
    for (const Step& step : c.steps) {
      if (step.sent) presses.Sent(0, step.serial, true);
      else EXPECT_EQ(presses.TakeChange(0, step.serial), step.own) << "change under serial " << step.serial;
    }
  }
}

TEST(X11OwnPresses, TheLocksAreFollowedApart) {
  OwnPresses presses;
  presses.Sent(0, 10, false);
  EXPECT_FALSE(presses.TakeChange(2, 10)) << "the strobe's change under the serial of a Num Lock press";
  EXPECT_TRUE(presses.TakeChange(0, 10));
}

// The held-key check may be left out only for a key seen up since: switched
// off by anyone, or switched on by this connection's own key press.
TEST(X11OwnPresses, SomeoneElseMayHoldAKeyUntilItIsSeenUp) {
  OwnPresses presses;
  EXPECT_TRUE(presses.OthersMayHold(2)) << "nothing seen yet";
  presses.Notified(2, false, 5);
  EXPECT_FALSE(presses.OthersMayHold(2)) << "switched off: its key came up";
  presses.Notified(2, true, 6);
  EXPECT_TRUE(presses.OthersMayHold(2)) << "switched on by someone else";
  presses.Sent(2, 10, true);
  presses.Notified(2, true, 10);
  EXPECT_FALSE(presses.OthersMayHold(2)) << "switched on by the own key press, released right after";
  presses.Sent(2, 20, false);
  presses.Notified(2, true, 20);
  EXPECT_TRUE(presses.OthersMayHold(2)) << "a lock request holds no key, and shows none up";
  presses.Notified(2, false, 21);
  presses.KeymapChanged();
  EXPECT_TRUE(presses.OthersMayHold(2)) << "after a keymap change";
}

}  // namespace
}  // namespace varnix::x11
