// Whose presses and lock changes a conversation saw, as the X11 backend
// judges them from the server's reports.
#include "link/x11/x11_disturbance_judge.h"

#include <gtest/gtest.h>

#include <vector>

#include "link/x11/x11_names.h"

namespace varnix::x11 {
namespace {

constexpr int kXtest = 4;  // the XTest keyboard's device id
constexpr int kNum = 0, kScroll = kScrollIndex;

// A lock key on the shared XTest keyboard: a press dropped as a repeat of a
// held key shows as one release too many, and a key held by hand or by a
// tool shows by its time; the adapter's taps are its own however late the
// server handles their release.
TEST(X11DisturbanceJudge, AKeyHeldOnTheXtestKeyboardDisturbs) {
  enum Kind { kPress, kRelease, kTapBegins, kTapEnds };
  struct Event {
    Kind kind;
    unsigned long time = 0;
  };
  struct Case {
    const char* what;
    std::vector<Event> events;
    bool disturbed;
  };
  const Case cases[] = {
      {"a press and release", {{kPress, 100}, {kRelease, 102}}, false},
      {"a key held some ms", {{kPress, 100}, {kRelease, 100 + kHeldPressMs}}, true},
      {"someone's held press swallowed another", {{kPress, 100}, {kRelease, 101}, {kRelease, 102}}, true},
      {"a press of a key that is down", {{kPress, 100}, {kPress, 101}}, true},
      {"the adapter's tap, its release handled late",
       {{kTapBegins}, {kPress, 100}, {kRelease, 130}, {kTapEnds}}, false},
      {"a key pressed in a tap, released after it", {{kTapBegins}, {kPress, 100}, {kTapEnds}, {kRelease, 130}},
       true},
      {"the server's clock wraps between press and release", {{kPress, 0xFFFFFFFEul}, {kRelease, 1}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DisturbanceJudge judge;
    judge.BeginConversation();
    for (const Event& e : c.events) {
      if (e.kind == kTapBegins || e.kind == kTapEnds) judge.Tap(e.kind == kTapBegins);
      else judge.XtestKey(kXtest, kScroll, e.kind == kPress, e.time);
    }
    EXPECT_EQ(judge.Disturbed(), c.disturbed);
  }
}

// Only this program raises the strobe, and only it changes Num and Caps Lock
// while the strobe is down.
TEST(X11DisturbanceJudge, AChangeOutOfTheHandshakesOrderDisturbsUnlessItIsOwn) {
  struct Case {
    const char* what;
    int lock;
    bool on;
    bool strobe_up_after;
    bool own;
    bool disturbed;
  };
  const Case cases[] = {
      {"the strobe raised by this program", kScroll, true, true, true, false},
      {"the strobe raised by someone else", kScroll, true, true, false, true},
      {"the strobe cleared by the adapter", kScroll, false, false, false, false},
      {"a pair placed under the raised strobe", kNum, true, true, false, false},
      {"a pair changed by someone under the lowered strobe", kNum, true, false, false, true},
      {"a pair placed by this program", kNum, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DisturbanceJudge judge;
    judge.BeginConversation();
    judge.Change(c.lock, c.on, c.strobe_up_after, c.own);
    EXPECT_EQ(judge.Disturbed(), c.disturbed);
  }
}

TEST(X11DisturbanceJudge, OnlyWhatHappensInAConversationCounts) {
  DisturbanceJudge judge;
  judge.Change(kScroll, true, true, false);  // the user's Scroll Lock between two transfers
  judge.XtestKey(kXtest, kNum, true, 100);
  judge.XtestKey(kXtest, kNum, false, 200);
  judge.OtherPress(7);
  judge.BeginConversation();
  EXPECT_FALSE(judge.Disturbed());
  judge.Change(kScroll, true, true, false);
  judge.EndConversation();
  judge.BeginConversation();
  EXPECT_FALSE(judge.Disturbed()) << "the conversation before was disturbed, not this one";
}

// A conversation that someone disturbed teaches nothing of the adapter's
// keyboard, even if it ended green.
TEST(X11DisturbanceJudge, ADisturbedConversationTeachesNothing) {
  DisturbanceJudge judge;
  judge.BeginConversation();
  judge.OtherPress(6);
  judge.Change(kScroll, true, true, false);
  judge.ConversationSucceeded();
  judge.EndConversation();
  judge.BeginConversation();
  judge.OtherPress(7);
  EXPECT_FALSE(judge.Disturbed()) << "device 6 was taken for the adapter";
}

}  // namespace
}  // namespace varnix::x11
