// What the X11 backend takes the adapter's keyboard to be, from the lock-key
// presses of each conversation and their devices, and for how long.
#include "link/x11/x11_press_sources.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace varnix::x11 {
namespace {

// A conversation as words: "own" (this program's press), "xtest" (a press
// from the XTest keyboard), a number (a press from that device), "replug"
// (the input devices changed), then how it ended: "green" or "red". The last
// conversation of a case has no ending: it is the one judged.
void Play(PressSources& sources, const std::string& conversation) {
  std::istringstream words(conversation);
  std::string word;
  sources.BeginConversation();
  while (words >> word) {
    if (word == "own") {
      sources.OwnPress();
      sources.Press(true, 3);  // the server reports it like any other
    } else if (word == "xtest") {
      sources.Press(true, 3);
    } else if (word == "replug") {
      sources.DevicesChanged();
    } else if (word == "green") {
      sources.ConversationSucceeded();
      sources.EndConversation(true);
    } else if (word == "red") {
      sources.EndConversation(true);
    } else {
      sources.Press(false, std::stoi(word));
    }
  }
}

TEST(X11PressSources, TheAdaptersKeyboardIsKnownOnlyAsLongAsTheEvidenceHolds) {
  struct Case {
    const char* what;
    std::vector<std::string> conversations;
    bool disturbed;
  };
  const Case cases[] = {
      // Within one conversation, nothing known before it.
      {"this program alone", {"own own"}, false},
      {"an emulator on the XTest keyboard", {"own xtest own xtest"}, false},
      {"an adapter of its own", {"own 6 own 6"}, false},
      {"an emulator and another keyboard", {"own xtest 6"}, true},
      {"an adapter and a press through XTest", {"own 6 xtest"}, true},
      {"two other keyboards", {"own 6 own 7"}, true},
      // What a green conversation showed holds for the next ones.
      {"the emulator known, another keyboard presses", {"own xtest green", "own 6"}, true},
      {"an adapter known, another keyboard presses", {"own 6 green", "own 7"}, true},
      {"an adapter known, it answers again", {"own 6 green", "own 6 own 6"}, false},
      {"an adapter known, an emulator answers", {"own 6 green", "own xtest"}, false},
      // ... and no longer than the evidence.
      {"a stray press through XTest that nobody answered", {"own xtest red", "own 6 own 6"}, false},
      {"any red ending forgets a green one before it", {"own 6 green", "own 6 red", "own 7"}, false},
      {"the adapter plugged back with a new id", {"own 6 green", "replug own 9 own 9"}, false},
      {"devices changed between conversations", {"own xtest green replug", "own 6"}, false},
      {"a disturbed conversation teaches nothing", {"own xtest 6 green", "own 6"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PressSources sources;
    for (const std::string& conversation : c.conversations) Play(sources, conversation);
    EXPECT_EQ(sources.Disturbed(), c.disturbed);
  }
}

TEST(X11PressSources, ADisturbanceFoundByTheBackendsOtherChecksTeachesNothing) {
  PressSources sources;
  Play(sources, "own 6");
  sources.ConversationSucceeded();
  sources.EndConversation(false);  // e.g. a change out of the hand-shake's order
  Play(sources, "own 7");
  EXPECT_FALSE(sources.Disturbed());
}

TEST(X11PressSources, PressesBetweenConversationsAreNoOnesBusiness) {
  PressSources sources;
  Play(sources, "own 6 green");
  sources.Press(false, 7);  // the user's keyboard between two transfers
  sources.Press(true, 3);
  EXPECT_FALSE(sources.Disturbed());
  Play(sources, "own 6");
  EXPECT_FALSE(sources.Disturbed());
}

}  // namespace
}  // namespace varnix::x11
