// The emulated adapter against the host's own link and framing operations on
// the virtual clock: wake, read and write commands, the image it serves and
// takes, its answer delay, its faults, and its return to idle.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "sim/emulated_adapter.h"
#include "support/adapter_rig.h"
#include "transfer/framing.h"
#include "form/form_gauge.h"

namespace varnix {
namespace {

using test::MakeImage;
using test::Rig;

const Image kImage = MakeImage({0x83, 4, 5, 0x2C, 0xE7, 1, 0, 0xFF, 0x02, 0x55, 0xAA, 0x00, 0x7F, 0x80, 0x03, 0xC0});
const Image kOther = MakeImage({0x01, 8, 9, 10, 11, 12, 13, 14, 0x84, 15, 16, 17, 18, 19, 20, 21});

void OpenConversation(Rig& rig, int command) {
  WakeOnGauge(rig.link, rig.form, "GaugeRead");
  SendPair(rig.link, command);
}

Image ReadImage(Rig& rig) {
  OpenConversation(rig, kCommandRead);
  Image got{};
  for (auto& b : got) b = static_cast<std::uint8_t>(RecvByte(rig.link));
  return got;
}

void WriteImage(Rig& rig, const Image& image, int closing = kClosingPair) {
  OpenConversation(rig, kCommandWrite);
  for (std::uint8_t b : image) SendByte(rig.link, b);
  SendPair(rig.link, closing);
  ReleaseLocks(rig.link);
}

class AdapterDelay : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(AdapterDelay, ServesItsImageAndTouchesNothingAfterTheLastPair) {
  Rig rig({.image = kImage, .answer_delay_ms = GetParam()});
  EXPECT_EQ(ReadImage(rig), kImage);
  EXPECT_EQ(TakeStrobeTimeouts(rig.link), 0u);
  EXPECT_EQ(rig.adapter().pairs_handled(), 64u);
  // The host has just taken the last pair; whatever the adapter does now
  // would race the host's release. It does nothing.
  const LockState after_last = rig.keyboard.locks();
  PumpDelay(rig.link, 2 * GetParam() + 50);
  EXPECT_EQ(rig.keyboard.locks(), after_last);
  EXPECT_EQ(rig.adapter().phase(), EmulatedAdapter::Phase::Idle);
}

TEST_P(AdapterDelay, KeepsAWrittenImageAndServesItFromThenOn) {
  Rig rig({.image = kImage, .answer_delay_ms = GetParam()});
  std::vector<Image> written;
  rig.adapter().OnWrite([&](const Image& image) { written.push_back(image); });
  WriteImage(rig, kOther);
  EXPECT_EQ(TakeStrobeTimeouts(rig.link), 0u);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0], kOther);
  EXPECT_EQ(rig.adapter().image(), kOther);
  EXPECT_EQ(rig.adapter().writes_completed(), 1u);
  // The closing pair is not acknowledged: the locks stay as the release left them.
  PumpDelay(rig.link, 2 * GetParam() + 50);
  EXPECT_TRUE(rig.AllLocksOff());
  EXPECT_EQ(ReadImage(rig), kOther);
}

INSTANTIATE_TEST_SUITE_P(Delays, AdapterDelay, ::testing::Values(0u, 7u, 300u));

TEST(EmulatedAdapter, KeepsItsImageUnlessTheWriteEndsWithClosingPairZero) {
  for (int closing : {1, 2, 3}) {
    Rig rig({.image = kImage});
    WriteImage(rig, kOther, closing);
    EXPECT_EQ(rig.adapter().image(), kImage) << closing;
    EXPECT_EQ(rig.adapter().writes_completed(), 0u);
  }
  // A write that stops before the closing pair.
  Rig rig({.image = kImage});
  OpenConversation(rig, kCommandWrite);
  for (int i = 0; i < 10; ++i) SendByte(rig.link, kOther[static_cast<std::size_t>(i)]);
  ReleaseLocks(rig.link);
  PumpDelay(rig.link, 2000);
  EXPECT_EQ(rig.adapter().phase(), EmulatedAdapter::Phase::Idle);
  EXPECT_EQ(rig.adapter().image(), kImage);
  EXPECT_EQ(ReadImage(rig), kImage);
}

TEST(EmulatedAdapter, ANewWakeSequenceStartsOverWhateverWasGoingOn) {
  Rig rig({.image = kImage, .answer_delay_ms = 5});
  OpenConversation(rig, kCommandRead);
  for (int i = 0; i < 5; ++i) RecvByte(rig.link);
  RecvPair(rig.link);
  EXPECT_EQ(rig.adapter().phase(), EmulatedAdapter::Phase::Serving);
  EXPECT_EQ(ReadImage(rig), kImage);  // from byte 0 again
  EXPECT_EQ(TakeStrobeTimeouts(rig.link), 0u);
}

TEST(EmulatedAdapter, GoesIdleWhenTheHostGoesQuiet) {
  Rig rig({.image = kImage, .quiet_ms = 1500});
  OpenConversation(rig, kCommandRead);
  RecvByte(rig.link);
  EXPECT_EQ(rig.adapter().phase(), EmulatedAdapter::Phase::Serving);
  PumpDelay(rig.link, 1400);
  EXPECT_EQ(rig.adapter().phase(), EmulatedAdapter::Phase::Serving);
  PumpDelay(rig.link, 200);
  EXPECT_EQ(rig.adapter().phase(), EmulatedAdapter::Phase::Idle);
  // Idle, it takes a strobe for nothing: the host's next wait runs out.
  RecvByte(rig.link);
  EXPECT_GT(TakeStrobeTimeouts(rig.link), 0u);
}

TEST(EmulatedAdapter, IgnoresAnUnknownCommand) {
  for (int command : {0, 3}) {
    Rig rig({.image = kImage});
    OpenConversation(rig, command);
    EXPECT_EQ(TakeStrobeTimeouts(rig.link), 0u);  // the wake was acknowledged
    EXPECT_EQ(rig.adapter().phase(), EmulatedAdapter::Phase::Idle) << command;
    WaitStrobeClear(rig.link);
    EXPECT_EQ(TakeStrobeTimeouts(rig.link), 1u) << command;
  }
}

TEST(EmulatedAdapter, AbsentItNeverPressesAKey) {
  Rig rig({.image = kImage, .absent = true});
  EXPECT_EQ(ReadImage(rig)[0], kNoAnswer);
  EXPECT_EQ(TakeStrobeTimeouts(rig.link), 65u);
  EXPECT_EQ(rig.adapter().pairs_handled(), 0u);
  // Only the host's presses: nothing cleared Scroll Lock after it was raised.
  EXPECT_TRUE(rig.keyboard.locks().scroll);
}

TEST(EmulatedAdapter, StopsAnsweringForGoodAfterItsPairs) {
  struct Case {
    int command;
    int stop_after;
  };
  for (Case c : {Case{kCommandRead, 0}, Case{kCommandRead, 10}, Case{kCommandWrite, 0}, Case{kCommandWrite, 37}}) {
    Rig rig({.image = kImage, .answer_delay_ms = 20, .stop_after_pairs = c.stop_after});
    if (c.command == kCommandRead) {
      const Image got = ReadImage(rig);
      // The pairs it placed arrived intact.
      for (int k = 0; k < c.stop_after; ++k) {
        const auto i = static_cast<std::size_t>(k / 4);
        EXPECT_EQ((got[i] >> (2 * (k % 4))) & 3, (kImage[i] >> (2 * (k % 4))) & 3) << k;
      }
    } else {
      WriteImage(rig, kOther);
      EXPECT_EQ(rig.adapter().image(), kImage);
    }
    EXPECT_EQ(rig.adapter().pairs_handled(), static_cast<unsigned>(c.stop_after));
    EXPECT_EQ(rig.adapter().phase(), EmulatedAdapter::Phase::Stopped);
    EXPECT_GT(TakeStrobeTimeouts(rig.link), 0u);
    // For good: a new wake sequence gets no answer either.
    ReleaseLocks(rig.link);
    OpenConversation(rig, kCommandRead);
    EXPECT_EQ(TakeStrobeTimeouts(rig.link), 1u);
  }
}

TEST(EmulatedAdapter, WorksAcrossTheWrapOfTheTickCounter) {
  Rig rig({.image = kImage, .answer_delay_ms = 300, .quiet_ms = 1500}, 0xFFFFFFFFu - 1000);
  EXPECT_EQ(ReadImage(rig), kImage);
  EXPECT_EQ(TakeStrobeTimeouts(rig.link), 0u);
  WriteImage(rig, kOther);
  EXPECT_EQ(rig.adapter().image(), kOther);
  PumpDelay(rig.link, 1600);
  EXPECT_EQ(rig.adapter().phase(), EmulatedAdapter::Phase::Idle);
}

TEST(EmulatedAdapter, WhateverTheLocksWereBeforeTheWake) {
  for (LockState before : {LockState{true, true, true}, LockState{false, true, false}, LockState{true, false, true}}) {
    Rig rig({.image = kImage});
    rig.keyboard.SetLocks(before);
    EXPECT_EQ(ReadImage(rig), kImage);
  }
}

// The machine alone, fed by hand: the exact moment of each answer.
class KeyRecorder : public AdapterKeys {
 public:
  void Toggle(Lock lock) override { toggled.push_back(lock); }
  std::vector<Lock> toggled;
};

TEST(EmulatedAdapter, AnswersExactlyItsDelayAfterTheStrobe) {
  KeyRecorder keys;
  EmulatedAdapter adapter({.image = kImage, .answer_delay_ms = 40, .quiet_ms = 1500}, keys);
  adapter.Observe({false, false, false}, 0);
  adapter.Observe({false, true, false}, 500);
  adapter.Observe({true, true, false}, 1000);
  EXPECT_EQ(adapter.NextDeadline(), std::nullopt);
  adapter.Observe({true, true, true}, 1500);  // the wake sequence is complete
  EXPECT_EQ(adapter.NextDeadline(), 1540u);
  adapter.Poll(1539);
  EXPECT_TRUE(keys.toggled.empty());
  adapter.Poll(1540);
  EXPECT_EQ(keys.toggled, std::vector<Lock>{Lock::Scroll});
  adapter.Observe({true, true, false}, 1540);  // its own Scroll Lock off
  EXPECT_EQ(adapter.phase(), EmulatedAdapter::Phase::AwaitCommand);
  // Read command: Num on, Caps off, Scroll on. The first pair of 0x83 is 3.
  adapter.Observe({true, false, false}, 1700);
  adapter.Observe({true, false, true}, 1700);
  keys.toggled.clear();
  adapter.Poll(1739);
  EXPECT_TRUE(keys.toggled.empty());
  adapter.Poll(1740);
  EXPECT_EQ(keys.toggled, (std::vector<Lock>{Lock::Caps, Lock::Scroll}));
  adapter.Observe({true, true, true}, 1740);
  adapter.Observe({true, true, false}, 1740);
  EXPECT_EQ(adapter.NextDeadline(), 1740u + 1500u);  // quiet from here
  adapter.Poll(3239);
  EXPECT_EQ(adapter.phase(), EmulatedAdapter::Phase::Serving);
  adapter.Poll(3240);
  EXPECT_EQ(adapter.phase(), EmulatedAdapter::Phase::Idle);
  EXPECT_EQ(adapter.NextDeadline(), std::nullopt);
}

// On a real display every single key press shows as a state of its own:
// the host's Num Lock change before its Caps Lock change, each lock of a
// release one by one. A host driven here key by key writes every byte value
// in turn; none of the states on the way may look like a wake sequence.
class KeyByKeyLine : public AdapterKeys {
 public:
  explicit KeyByKeyLine(EmulatedAdapter*& adapter) : adapter_(adapter) {}
  void Toggle(Lock lock) override {
    pending_.push_back(lock);
    pressed.push_back({now, lock});
  }
  void Host(Lock lock) { Flip(lock); }
  // Lets the adapter act until Scroll Lock is off (or limit ms pass).
  bool WaitStrobeClear(int limit = 50) {
    for (int i = 0; i < limit && state.scroll; ++i) Tick();
    return !state.scroll;
  }
  void Wait(int ms) {
    for (int i = 0; i < ms; ++i) Tick();
  }
  void Tick() {
    ++now;
    adapter_->Poll(now);
    while (!pending_.empty()) {
      const Lock lock = pending_.front();
      pending_.erase(pending_.begin());
      Flip(lock);
    }
  }
  void Want(Lock lock, bool on) {
    if (state[lock] != on) Host(lock);
  }
  void PutPair(int bits) {
    Want(Lock::Num, bits & 1);
    Want(Lock::Caps, bits & 2);
    Want(Lock::Scroll, true);
  }
  void Release() {
    Want(Lock::Num, false);
    Want(Lock::Caps, false);
    Want(Lock::Scroll, false);
  }
  LockState state;
  std::uint32_t now = 0;
  std::vector<std::pair<std::uint32_t, Lock>> pressed;  // the adapter's presses, when each went

 private:
  void Flip(Lock lock) {
    state[lock] = !state[lock];
    adapter_->Observe(state, now);
  }
  EmulatedAdapter*& adapter_;
  std::vector<Lock> pending_;
};

TEST(EmulatedAdapter, NoByteValueOnTheWayLooksLikeAWakeSequence) {
  EmulatedAdapter* adapter = nullptr;
  KeyByKeyLine line(adapter);
  EmulatedAdapter machine({.image = kImage, .answer_delay_ms = 1}, line);
  adapter = &machine;
  machine.Observe(line.state, 0);  // what it sees when it starts
  for (int first = 0; first < 256; first += 16) {
    Image image{};
    for (int i = 0; i < 16; ++i) image[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(first + i);
    line.Release();
    line.Want(Lock::Caps, true);
    line.Want(Lock::Num, true);
    line.Want(Lock::Scroll, true);
    ASSERT_TRUE(line.WaitStrobeClear());
    line.PutPair(kCommandWrite);
    for (std::uint8_t b : image)
      for (int shift = 0; shift < 8; shift += 2) {
        ASSERT_TRUE(line.WaitStrobeClear()) << first;
        line.PutPair((b >> shift) & 3);
      }
    ASSERT_TRUE(line.WaitStrobeClear());
    line.PutPair(kClosingPair);
    line.Release();
    EXPECT_EQ(machine.image(), image) << first;
  }
  EXPECT_EQ(machine.writes_completed(), 16u);
}

// The adapters the hand-shake allows besides the plain one, each driven key
// by key: when and in which order it presses, and that what crosses is the
// image all the same.
struct Line {
  explicit Line(AdapterConfig config) : line(adapter), machine(config, line) {
    adapter = &machine;
    machine.Observe(line.state, 0);
  }
  void Wake() {
    line.Release();
    line.Want(Lock::Caps, true);
    line.Want(Lock::Num, true);
    line.Want(Lock::Scroll, true);
  }
  // A whole read; the time from each strobe to the adapter's clear, by pair
  // (the first is the command's).
  Image Read(std::vector<std::uint32_t>* answers = nullptr) {
    Wake();
    EXPECT_TRUE(line.WaitStrobeClear());
    line.PutPair(kCommandRead);
    Image got{};
    for (int k = 0; k < 64; ++k) {
      const std::uint32_t strobe = line.now;
      EXPECT_TRUE(line.WaitStrobeClear(1000)) << k;
      if (answers) answers->push_back(line.now - strobe);
      got[static_cast<std::size_t>(k / 4)] |=
          static_cast<std::uint8_t>(((line.state.num ? 1 : 0) + (line.state.caps ? 2 : 0)) << (2 * (k % 4)));
      line.Want(Lock::Scroll, true);  // taken
    }
    return got;
  }
  void Write(const Image& image) {
    Wake();
    EXPECT_TRUE(line.WaitStrobeClear());
    line.PutPair(kCommandWrite);
    for (std::uint8_t b : image)
      for (int shift = 0; shift < 8; shift += 2) {
        EXPECT_TRUE(line.WaitStrobeClear(1000));
        line.PutPair((b >> shift) & 3);
      }
    EXPECT_TRUE(line.WaitStrobeClear(1000));
    line.PutPair(kClosingPair);
  }
  EmulatedAdapter* adapter = nullptr;
  KeyByKeyLine line;
  EmulatedAdapter machine;
};

TEST(AdapterVariants, CapsFirstAndSpacedPressesKeepTheirOrderAndGap) {
  // 0x02 first: from the read command's Num on, Caps off, the pair 2 wants
  // both changed.
  Line l({.image = MakeImage({0x02}), .caps_first = true, .press_gap_ms = 20});
  l.Wake();
  ASSERT_TRUE(l.line.WaitStrobeClear());
  l.line.Wait(100);
  l.line.PutPair(kCommandRead);
  const std::uint32_t strobe = l.line.now + 1;  // the first moment it looks
  l.line.pressed.clear();
  ASSERT_TRUE(l.line.WaitStrobeClear());
  const std::vector<std::pair<std::uint32_t, Lock>> want{
      {strobe, Lock::Caps}, {strobe + 20, Lock::Num}, {strobe + 40, Lock::Scroll}};
  EXPECT_EQ(l.line.pressed, want);
  // At once after its last press, the next answer waits out the gap too.
  l.line.pressed.clear();
  l.line.Want(Lock::Scroll, true);
  const std::uint32_t take = l.line.now;
  ASSERT_TRUE(l.line.WaitStrobeClear());
  ASSERT_FALSE(l.line.pressed.empty());
  EXPECT_EQ(l.line.pressed.front().first, take + 20);

  Line spaced({.image = kImage, .caps_first = true, .press_gap_ms = 25});
  EXPECT_EQ(spaced.Read(), kImage);
  spaced.Write(kOther);
  EXPECT_EQ(spaced.machine.image(), kOther);
}

TEST(AdapterVariants, OneLatePairAndASeededJitter) {
  Line late({.image = kImage, .answer_delay_ms = 2, .late_pair = 37, .late_ms = 900});
  std::vector<std::uint32_t> answers;
  EXPECT_EQ(late.Read(&answers), kImage);
  for (std::size_t k = 0; k < answers.size(); ++k) EXPECT_EQ(answers[k], k == 37 ? 902u : 2u) << k;

  auto jittered = [](std::uint32_t seed) {
    Line l({.image = kImage, .answer_delay_ms = 3, .jitter_ms = 40, .seed = seed});
    std::vector<std::uint32_t> delays;
    EXPECT_EQ(l.Read(&delays), kImage);
    l.Write(kOther);
    EXPECT_EQ(l.machine.image(), kOther);
    return delays;
  };
  const std::vector<std::uint32_t> a = jittered(7);
  EXPECT_EQ(jittered(7), a);
  EXPECT_NE(jittered(8), a);
  EXPECT_GE(*std::min_element(a.begin(), a.end()), 3u);
  EXPECT_LE(*std::max_element(a.begin(), a.end()), 43u);
  EXPECT_GT(*std::max_element(a.begin(), a.end()) - *std::min_element(a.begin(), a.end()), 20u);
}

// The end of a transfer acknowledged D ms after it: with a Scroll Lock press
// while Scroll Lock shows on, or blindly. The host releases 20 ms after its
// last strobe, as a backend's hold has it.
TEST(AdapterVariants, TheEndOfATransferAcknowledgedOnlyWhereAsked) {
  struct Case {
    std::optional<std::uint32_t> ack;
    bool blind;
    bool pressed;  // a Scroll Lock press comes ack ms after the last strobe
  };
  for (const Case c : {Case{std::nullopt, false, false}, Case{0, false, true}, Case{10, false, true},
                       Case{30, false, false}, Case{30, true, true}, Case{0, true, true}}) {
    for (bool write : {false, true}) {
      SCOPED_TRACE(testing::Message() << "ack " << (c.ack ? int(*c.ack) : -1) << " blind " << c.blind
                                      << (write ? " write" : " read"));
      Line l({.image = kImage, .end_ack_ms = c.ack, .end_ack_blind = c.blind});
      if (write) {
        l.Write(kOther);
      } else {
        EXPECT_EQ(l.Read(), kImage);
      }
      const std::uint32_t last = l.line.now;
      const std::uint32_t looks = last + std::max<std::uint32_t>(c.ack.value_or(0), 1);  // ticks of 1 ms
      l.line.pressed.clear();
      l.line.Wait(20);
      l.line.Release();
      l.line.Wait(200);
      if (c.pressed) {
        EXPECT_EQ(l.line.pressed, (std::vector<std::pair<std::uint32_t, Lock>>{{looks, Lock::Scroll}}));
      } else {
        EXPECT_TRUE(l.line.pressed.empty());
      }
      if (write) {
        EXPECT_EQ(l.machine.image(), kOther);
      }
      EXPECT_EQ(l.machine.phase(), EmulatedAdapter::Phase::Idle);
      // The next conversation starts clean.
      EXPECT_EQ(l.Read(), write ? kOther : kImage);
    }
  }
}

}  // namespace
}  // namespace varnix
