// A lock press by someone else in the middle of a transaction: whatever it
// does to the pairs, no transaction ends green with wrong data where the
// backend tells who pressed, a disturbed one ends red with its own line, and
// every one ends with all locks off and the keys given back. A stop request
// (a termination signal) ends a transaction in the same clean way, at once. Presses are injected at moments spread over each
// whole transaction, on a backend that tells each change's source (as the
// X11 backend with XInput 2 and the device backend do) and on one that
// cannot (only the link's own checks then).
#include <gtest/gtest.h>

#include <string>

#include "support/adapter_rig.h"
#include "support/window_image.h"

namespace varnix {
namespace {

using test::GaugeOf;
using test::ImageOfWindow;
using test::Kind;
using test::MakeImage;
using test::Rig;
using test::RunTransaction;
using test::SetWindowTo;

constexpr const char* kDisturbed = "ERROR !!! Transfer disturbed.";

// Two images that the profiles leave as they are: the adapter's, and the
// window's before a Write or a mismatching Verify (Custom on both ports).
// (Made at first use: the tables they come from are other files' statics.)
const Image& AdapterImage() {
  static const Image image = MakeImage({0x83, 5, 7, 0x2C, 0xE7, 0, 4, 1, 0x02, 30, 0, 0, 9, 8, 1, 0});
  return image;
}
const Image& WindowImage() {
  static const Image image = MakeImage({0x00, 4, 5, 6, 7, 8, 9, 10, 0x80, 11, 12, 13, 14, 15, 16, 17});
  return image;
}

struct Scene {
  Kind kind;
  bool window_matches;  // Verify: the window holds the adapter's image
};

void Prepare(Rig& rig, const Scene& s) {
  if (s.kind == Kind::Write) SetWindowTo(rig.form, WindowImage());
  if (s.kind == Kind::Verify) SetWindowTo(rig.form, s.window_matches ? AdapterImage() : WindowImage());
}

// The pumps an undisturbed run of this transaction takes.
unsigned PumpsOf(const Scene& s, std::uint32_t delay) {
  Rig rig({.image = AdapterImage(), .answer_delay_ms = delay});
  Prepare(rig, s);
  RunTransaction(s.kind, rig);
  return rig.keyboard.pump_count();
}

// What a green ending promises: a Read set the window to the adapter's
// image, a Write stored the window's, a Verify found them equal.
bool GreenIsTrue(Rig& rig, const Scene& s) {
  switch (s.kind) {
    case Kind::Read: return ImageOfWindow(rig.form) == AdapterImage();
    case Kind::Write: return rig.adapter().image() == WindowImage();
    case Kind::Verify: return s.window_matches;
  }
  return false;
}

struct Tally {
  unsigned runs = 0, green = 0, disturbed = 0;
};

// One press of lock at pump n of a transaction; checks every run's promises.
Tally PressAt(const Scene& s, std::uint32_t delay, Lock lock, unsigned n, bool tell_sources) {
  Rig rig({.image = AdapterImage(), .answer_delay_ms = delay});
  rig.keyboard.TellSources(tell_sources);
  Prepare(rig, s);
  rig.keyboard.AtPump(n, [lock](SimulatedKeyboard& kb) { kb.UserToggle(lock); });
  RunTransaction(s.kind, rig);
  Tally t;
  t.runs = 1;
  const bool green = rig.form.ForeColor(GaugeOf(s.kind)) == kGreen;
  t.green = green;
  t.disturbed = rig.form.log.back() == kDisturbed;
  const std::string where = "press of " + std::string(LockName(lock)) + " at pump " + std::to_string(n) +
                            " of " + std::to_string(rig.keyboard.pump_count()) + ", ended " + rig.form.log.back();
  if (tell_sources) {
    if (green) {
      EXPECT_TRUE(GreenIsTrue(rig, s)) << where;
    }
    // A Write stores the window's image or keeps the adapter's: never a mix.
    if (s.kind == Kind::Write) {
      EXPECT_TRUE(rig.adapter().image() == AdapterImage() || rig.adapter().image() == WindowImage()) << where;
    }
    // Reported before the transaction's last look, the press ends it red.
    const std::uint32_t ending = rig.form.TickOf("line END.");
    if (n + 2 <= ending && ending != 0xFFFFFFFFu) {
      EXPECT_FALSE(green) << where;
    }
  }
  // Without the source, a press that falls between two of the host's looks
  // can pass unseen (the adapter may even take it for a strobe): then only
  // the clean ending is promised.
  EXPECT_FALSE(rig.keyboard.conversation_open()) << where;
  EXPECT_EQ(rig.keyboard.locks_at_end(), LockState{}) << where;
  EXPECT_EQ(rig.keyboard.locks(), LockState{}) << where;
  return t;
}

class UserPress : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Sources, UserPress, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Told" : "NotTold"; });

// Told: no transaction ends green with wrong data. Either way: every one
// ends with the locks off and the keys given back.
TEST_P(UserPress, NoTransactionEndsGreenWithWrongDataAndEveryOneEndsWithTheLocksOff) {
  const bool told = GetParam();
  const Scene scenes[] = {{Kind::Read, true}, {Kind::Write, true}, {Kind::Verify, true}, {Kind::Verify, false}};
  for (const Scene& s : scenes) {
    for (std::uint32_t delay : {0u, 10u}) {
      SCOPED_TRACE("kind " + std::to_string(static_cast<int>(s.kind)) + " delay " + std::to_string(delay));
      const unsigned pumps = PumpsOf(s, delay);
      Tally all;
      for (Lock lock : kLocks)
        for (unsigned n = 1; n < pumps; n += 11) {
          const Tally t = PressAt(s, delay, lock, n, told);
          all.runs += t.runs, all.green += t.green, all.disturbed += t.disturbed;
        }
      // With its source told, the press is named as what it is in all runs
      // but those whose press falls in the wake-up or the ending.
      if (told) {
        EXPECT_GT(all.disturbed, all.runs * 3 / 4);
      }
    }
  }
}

// The link's own rules, with a backend that cannot tell sources: each
// change it does not allow at that point ends the transaction at once.
TEST(LinkRules, AChangeTheConversationDoesNotAllowEndsItRedWhereItStood) {
  struct Case {
    const char* what;
    Kind kind;
    Lock lock;
    // When to press, given the window (a condition met at a pump).
    std::function<bool(Rig&)> when;
  };
  auto sending = [](Rig& rig) {
    // A Write's pair is out, the adapter (answering after 30 ms) has not yet taken it.
    return rig.form.Progress("GaugeWrite") == 40 && rig.keyboard.locks().scroll;
  };
  // The adapter has cleared the strobe, the host has seen it and has not yet
  // raised it again: Scroll Lock off at two pumps in a row.
  auto between = [off = 0](Rig& rig) mutable {
    off = rig.keyboard.locks().scroll ? 0 : off + 1;
    return rig.form.Progress("GaugeRead") == 40 && off == 2;
  };
  const Case cases[] = {
      {"num lock while the adapter takes a pair", Kind::Write, Lock::Num, sending},
      {"caps lock while the adapter takes a pair", Kind::Write, Lock::Caps, sending},
      {"scroll lock raised by someone else (write)", Kind::Write, Lock::Scroll,
       [off = 0](Rig& rig) mutable {
         off = rig.keyboard.locks().scroll ? 0 : off + 1;
         return rig.form.Progress("GaugeWrite") == 40 && off == 2;
       }},
      {"scroll lock raised by someone else (read)", Kind::Read, Lock::Scroll, between},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig({.image = AdapterImage(), .answer_delay_ms = 30});
    rig.keyboard.TellSources(false);
    Prepare(rig, Scene{c.kind, true});
    int stood = -1;
    rig.When([&] { return c.when(rig); },
             [&] {
               stood = rig.form.Progress(GaugeOf(c.kind));
               rig.keyboard.UserToggle(c.lock);
             });
    RunTransaction(c.kind, rig);
    EXPECT_EQ(rig.form.log.back(), kDisturbed);
    EXPECT_EQ(rig.form.gauges[GaugeOf(c.kind)].history.back(), (std::pair<int, Rgb>{stood, kRed}));
    EXPECT_EQ(rig.adapter().image(), AdapterImage());
    EXPECT_EQ(rig.keyboard.locks_at_end(), LockState{});
    EXPECT_EQ(rig.keyboard.locks(), LockState{});
  }
}

TEST(LinkRules, AnUndisturbedTransactionStaysGreenOnEveryBackend) {
  for (bool told : {true, false})
    for (Kind kind : {Kind::Read, Kind::Write, Kind::Verify}) {
      Rig rig({.image = AdapterImage(), .answer_delay_ms = 10});
      rig.keyboard.TellSources(told);
      Prepare(rig, Scene{kind, true});
      RunTransaction(kind, rig);
      EXPECT_EQ(rig.form.ForeColor(GaugeOf(kind)), kGreen) << rig.form.log.back() << static_cast<int>(kind);
      EXPECT_EQ(rig.form.log.back(), "END.");
    }
}

// A stop requested at any moment: the transaction ends at its next pump
// with its own line, red where it stood, within the ending's wait; the locks
// are off, the keys given back, and a Write has stored nothing half done.
TEST(Stop, EndsTheTransactionAtOnceAsCleanlyAsALostHandshake) {
  const Scene scenes[] = {{Kind::Read, true}, {Kind::Write, true}, {Kind::Verify, true}};
  for (const Scene& s : scenes) {
    SCOPED_TRACE(static_cast<int>(s.kind));
    const unsigned pumps = PumpsOf(s, 10);
    for (unsigned n = 1; n < pumps; n += 97) {
      Rig rig({.image = AdapterImage(), .answer_delay_ms = 10});
      StopRequest stop;
      rig.link.stop = &stop;
      Prepare(rig, s);
      rig.keyboard.AtPump(n, [&](SimulatedKeyboard&) { stop.Request(); });
      RunTransaction(s.kind, rig);
      const std::string where = "stop at pump " + std::to_string(n);
      const bool stopped = rig.form.log.back() == "ERROR !!! Transfer stopped.";
      if (stopped) {
        EXPECT_EQ(rig.form.ForeColor(GaugeOf(s.kind)), kRed) << where;
        EXPECT_LE(rig.keyboard.pump_count() - n, 520u) << where;  // the release and the ending's wait
        EXPECT_EQ(rig.adapter().image(), AdapterImage()) << where;
      } else {
        // Only a stop in the ending itself lets the transaction end as it was.
        EXPECT_EQ(rig.form.log.back(), "END.") << where;
        EXPECT_GE(n + 2, rig.form.TickOf("line END.")) << where;
      }
      EXPECT_FALSE(rig.keyboard.conversation_open()) << where;
      EXPECT_EQ(rig.keyboard.locks(), LockState{}) << where;
    }
  }
}

// The keys failing in the middle of a transaction (the display or the
// device lost, a device call that failed): the transaction ends at once with
// the failure's own line, red where it stood, a Read applies nothing
// received after it, a Verify finds no difference, a Write stores nothing
// half done; the locks are released where the keys still work, and the keys
// are given back.
TEST(KeysFailure, EndsTheTransactionWithItsOwnLineAndNothingFalse) {
  struct Case {
    KeysFailure failure;
    bool keys_dead;
    std::string line;
  };
  const Case cases[] = {
      {{KeysFault::DisplayLost, "lost the connection to display :91"}, true,
       "ERROR !!! Display lost: lost the connection to display :91."},
      {{KeysFault::DeviceLost, "read from /dev/input/event3: No such device"}, true,
       "ERROR !!! Device lost: read from /dev/input/event3: No such device."},
      {{KeysFault::DeviceError, "write to /dev/input/event3: Input/output error"}, false,
       "ERROR !!! Device error: write to /dev/input/event3: Input/output error."},
  };
  const Scene scenes[] = {{Kind::Read, true}, {Kind::Write, true}, {Kind::Verify, true}};
  for (const Case& c : cases)
    for (const Scene& s : scenes) {
      const unsigned pumps = PumpsOf(s, 10);
      // From the wake-up to the last pair (the ending's own wait is 500 pumps).
      for (unsigned n = 1; n + 520 < pumps; n += 131) {
        const std::string where = c.line + " kind " + std::to_string(static_cast<int>(s.kind)) + " at pump " +
                                  std::to_string(n);
        Rig rig({.image = AdapterImage(), .answer_delay_ms = 10});
        Prepare(rig, s);
        Image then{};
        int stood = -1;
        std::size_t lines_then = 0;
        rig.keyboard.AtPump(n, [&](SimulatedKeyboard& kb) {
          stood = rig.form.Progress(GaugeOf(s.kind));
          lines_then = rig.form.log.size();
          then = ImageOfWindow(rig.form);
          kb.Fail(c.failure, c.keys_dead);
        });
        RunTransaction(s.kind, rig);
        EXPECT_EQ(rig.form.log.back(), c.line) << where;
        // At most the byte in progress is logged after the failure, and it is not applied.
        EXPECT_LE(rig.form.log.size(), lines_then + 2) << where;
        EXPECT_EQ(rig.form.gauges[GaugeOf(s.kind)].history.back(), (std::pair<int, Rgb>{stood, kRed})) << where;
        if (s.kind != Kind::Write) {
          EXPECT_EQ(ImageOfWindow(rig.form), then) << where;
        }
        if (s.kind == Kind::Write) {
          EXPECT_EQ(rig.adapter().image(), AdapterImage()) << where;
        }
        if (!c.keys_dead) {
          EXPECT_EQ(rig.keyboard.locks(), LockState{}) << where;
        }
        EXPECT_FALSE(rig.keyboard.conversation_open()) << where;
        EXPECT_TRUE(rig.form.IsEnabled("ButtonRead")) << where;
      }
    }
}

// A display lost before the transaction starts: the conversation is begun
// (there is no one left to refuse it) and ends at once as lost, without
// waiting out the wake-up, never as "not connected".
TEST(KeysFailure, AKeysFailureBeforeTheStartEndsTheTransactionAsItsOwn) {
  for (Kind kind : {Kind::Read, Kind::Write, Kind::Verify}) {
    Rig rig({.image = AdapterImage()});
    Prepare(rig, Scene{kind, true});
    rig.keyboard.Fail({KeysFault::DisplayLost, "lost the connection to display :91"}, true);
    RunTransaction(kind, rig);
    EXPECT_EQ(rig.form.log.back(), "ERROR !!! Display lost: lost the connection to display :91.");
    EXPECT_EQ(rig.form.ForeColor(GaugeOf(kind)), kRed);
    EXPECT_LT(rig.keyboard.pump_count(), 600u);  // the ending's wait, and no more
  }
}

// The keys can fail in ending the conversation too (the adapter's LEDs
// given back, its grab ended). That ending is the failure's, never a green:
// a success shown before the ending's wait turns red with the failure's
// line, where the gauge stood; a red ending takes the failure's line.
TEST(KeysFailure, AFailureInEndingTheConversationIsReportedAsAnyOther) {
  const KeysFailure failure{KeysFault::DeviceError, "ungrab of /dev/input/event3: Input/output error"};
  const std::string line = "ERROR !!! Device error: ungrab of /dev/input/event3: Input/output error.";
  struct Case {
    Scene scene;
    AdapterConfig adapter;
    int stood;
  };
  const Case cases[] = {{{Kind::Read, true}, {.image = AdapterImage()}, 100},
                        {{Kind::Write, true}, {.image = AdapterImage()}, 100},
                        {{Kind::Verify, true}, {.image = AdapterImage()}, 100},
                        {{Kind::Verify, false}, {.image = AdapterImage()}, -1},
                        {{Kind::Read, true}, {.absent = true}, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.scene.kind) << " stood " << c.stood);
    Rig rig(c.adapter);
    Prepare(rig, c.scene);
    rig.keyboard.FailAtEnd(failure);
    const TransferResult result = [&] {
      switch (c.scene.kind) {
        case Kind::Read: return ReadOnGauge(rig.form, rig.link);
        case Kind::Write: return WriteOnGauge(rig.form, rig.link);
        case Kind::Verify: break;
      }
      return VerifyOnGauge(rig.form, rig.link);
    }();
    EXPECT_EQ(result.ending, TransferEnding::DeviceError);
    EXPECT_EQ(result.failure, failure);
    EXPECT_EQ(result.line, line);
    EXPECT_EQ(rig.form.log.back(), line);
    const auto& history = rig.form.gauges[GaugeOf(c.scene.kind)].history;
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.back().second, kRed);
    if (c.stood >= 0) {
      EXPECT_EQ(history.back().first, c.stood);
    }
    EXPECT_EQ(rig.form.ForeColor(GaugeOf(c.scene.kind)), kRed);
    EXPECT_TRUE(rig.form.IsEnabled("ButtonRead"));
    EXPECT_EQ(rig.keyboard.locks(), LockState{});
  }
}

}  // namespace
}  // namespace varnix
