// The LED link on the simulated keyboard: the exact key events, pumps and state
// reads of every operation, the strobe time limit, and bytes and key codes in
// both directions, with a small stand-in for the adapter where one is needed.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "link/led_link.h"
#include "sim/simulated_keyboard.h"

namespace varnix {
namespace {

// The host's calls as text: "P" a pump, "R" a state read, "Num+" a press and
// release of Num Lock meant to switch it on, "Num-" one meant to switch it off.
std::string Trace(const std::vector<SimEvent>& events) {
  std::string text;
  for (const SimEvent& e : events) {
    if (!text.empty()) text += ' ';
    switch (e.kind) {
      case SimEvent::Kind::Pump: text += 'P'; break;
      case SimEvent::Kind::StateRead: text += 'R'; break;
      case SimEvent::Kind::Key:
        text += e.lock == Lock::Num ? "Num" : e.lock == Lock::Caps ? "Caps" : "Scroll";
        text += e.switch_on ? '+' : '-';
        break;
    }
  }
  return text;
}

std::string Repeat(const std::string& step, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += (i ? " " : "") + step;
  return text;
}

int PairOf(const LockState& s) { return (s.num ? 1 : 0) + (s.caps ? 2 : 0); }

// The adapter taking pairs: whenever it sees Scroll Lock on, it reads the pair
// and switches Scroll Lock off.
class PairTaker : public SimPeer {
 public:
  void OnPump(SimulatedKeyboard& kb) override {
    if (!kb.locks().scroll) return;
    taken.push_back(PairOf(kb.locks()));
    kb.PeerToggle(Lock::Scroll);
  }
  std::vector<int> taken;
};

// The adapter answering: whenever it sees Scroll Lock on and has a pair left,
// it places the pair on Num Lock and Caps Lock, then switches Scroll Lock off.
class PairServer : public SimPeer {
 public:
  explicit PairServer(std::deque<int> pairs) : pairs_(std::move(pairs)) {}
  static std::deque<int> PairsOfByte(int value) { return {value & 3, (value >> 2) & 3, (value >> 4) & 3, (value >> 6) & 3}; }
  void OnPump(SimulatedKeyboard& kb) override {
    if (!kb.locks().scroll || pairs_.empty()) return;
    const int pair = pairs_.front();
    pairs_.pop_front();
    if (kb.locks().num != ((pair & 1) != 0)) kb.PeerToggle(Lock::Num);
    if (kb.locks().caps != ((pair & 2) != 0)) kb.PeerToggle(Lock::Caps);
    kb.PeerToggle(Lock::Scroll);
  }

 private:
  std::deque<int> pairs_;
};

class LinkTest : public testing::Test {
 protected:
  SimulatedKeyboard kb;  // tick 0, 1 ms per pump
  LineList log;
  Link link{kb, kb, log};
};

// --- PumpDelay -------------------------------------------------------------

TEST_F(LinkTest, PumpDelayPumpsUntilTheTimeHasPassedAcrossTheTickWrap) {
  struct Case {
    std::uint32_t start, ms_per_pump, ms;
    unsigned pumps;
  };
  const Case cases[] = {
      {0, 1, 0, 1},           {0xFFFFFFFF, 1, 0, 1},   {0, 1, 1, 1},           {0, 1, 500, 500},
      {0xFFFFFF00, 1, 500, 500}, {0xFFFFFFFE, 1, 120, 120}, {0, 7, 500, 72},    {0xFFFFFFF0, 7, 500, 72},
      {0, 0, 0, 1},  // a clock that stands still: the one pass still runs
  };
  for (const Case& c : cases) {
    SimulatedKeyboard keyboard(c.start, c.ms_per_pump);
    Link l{keyboard, keyboard, log};
    PumpDelay(l, c.ms);
    SCOPED_TRACE("start " + std::to_string(c.start) + ", " + std::to_string(c.ms) + " ms");
    EXPECT_EQ(keyboard.pump_count(), c.pumps);
    EXPECT_EQ(Trace(keyboard.events()), Repeat("P", static_cast<int>(c.pumps)));
  }
  EXPECT_TRUE(log.lines.empty());
}

// --- WaitStrobeClear --------------------------------------------------------

TEST_F(LinkTest, WaitStrobeClearWithScrollLockOffIsOnePumpAndOneRead) {
  kb.SetLocks({.num = true, .caps = true, .scroll = false});
  WaitStrobeClear(link);
  EXPECT_EQ(Trace(kb.events()), "P R");
  EXPECT_EQ(TakeStrobeTimeouts(link), 0u);
}

// The tick is read at the head of each pass; the wait gives up in the first
// pass whose reading is more than 1000 ms after the start.
TEST_F(LinkTest, WaitStrobeClearGivesUpSilentlyOnlyPastTheTimeLimit) {
  struct Case {
    std::uint32_t start, ms_per_pump;
    int passes;
  };
  const Case cases[] = {
      {0, 1, 1002},           // the pass reading 1000 goes on, the one reading 1001 ends
      {0xFFFFFF00, 1, 1002},  // the same across the tick wrap
      {0, 500, 4},            // readings 0, 500, 1000, 1500
      {0, 1000, 3},           // readings 0, 1000, 2000
      {0, 1001, 2},           // readings 0, 1001
      {0xFFFFFFFF, 1001, 2},
      {0, 60000, 2},
  };
  for (const Case& c : cases) {
    SimulatedKeyboard keyboard(c.start, c.ms_per_pump);
    keyboard.SetLocks({.num = false, .caps = false, .scroll = true});
    Link l{keyboard, keyboard, log};
    WaitStrobeClear(l);
    SCOPED_TRACE("start " + std::to_string(c.start) + ", " + std::to_string(c.ms_per_pump) + " ms per pump");
    EXPECT_EQ(Trace(keyboard.events()), Repeat("P R", c.passes));
    EXPECT_TRUE(keyboard.KeyEvents().empty());
    EXPECT_EQ(TakeStrobeTimeouts(l), 1u);
    EXPECT_EQ(TakeStrobeTimeouts(l), 0u);  // taking resets the count
  }
  EXPECT_TRUE(log.lines.empty());  // a time-out leaves no log line
}

TEST_F(LinkTest, WaitStrobeClearExactlyAtTheLimitWaitsOneMorePass) {
  // The clock stands still but for the jumps made here, so the readings at
  // the head of passes 1, 2 and 3 are 0, 1000 and 1001.
  kb.SetMsPerPump(0);
  kb.SetLocks({.num = false, .caps = false, .scroll = true});
  kb.AtPump(1, [](SimulatedKeyboard& k) { k.SetTick(1000); });
  kb.AtPump(2, [](SimulatedKeyboard& k) { k.SetTick(1001); });
  WaitStrobeClear(link);
  EXPECT_EQ(Trace(kb.events()), "P R P R P R");
  EXPECT_EQ(TakeStrobeTimeouts(link), 1u);
}

TEST_F(LinkTest, WaitStrobeClearEndsInThePassThatFindsScrollLockOff) {
  struct Case {
    std::uint32_t ms_per_pump;
    unsigned clear_at_pump;
    int passes;
    unsigned timeouts;
  };
  const Case cases[] = {
      {1, 1, 1, 0},        // the adapter clears it at the first pump
      {1, 500, 500, 0},
      {1, 1002, 1002, 0},  // found off in the very pass that would have given up
      {2000, 2, 2, 0},     // off wins over a reading past the limit
      {1, 1003, 1002, 1},  // too late: the wait has given up
  };
  for (const Case& c : cases) {
    SimulatedKeyboard keyboard(0, c.ms_per_pump);
    keyboard.SetLocks({.num = false, .caps = false, .scroll = true});
    keyboard.AtPump(c.clear_at_pump, [](SimulatedKeyboard& k) { k.PeerToggle(Lock::Scroll); });
    Link l{keyboard, keyboard, log};
    WaitStrobeClear(l);
    SCOPED_TRACE("cleared at pump " + std::to_string(c.clear_at_pump));
    EXPECT_EQ(Trace(keyboard.events()), Repeat("P R", c.passes));
    EXPECT_EQ(TakeStrobeTimeouts(l), c.timeouts);
  }
}

TEST_F(LinkTest, StrobeTimeoutsAddUpUntilTaken) {
  kb.SetLocks({.num = false, .caps = false, .scroll = true});
  WaitStrobeClear(link);
  WaitStrobeClear(link);
  SendPair(link, 0);  // its wait runs out too
  EXPECT_EQ(TakeStrobeTimeouts(link), 3u);
  EXPECT_EQ(TakeStrobeTimeouts(link), 0u);
}

// --- PutPair and TakePair ---------------------------------------------------

TEST_F(LinkTest, PutPairPressesOnlyWhatDiffersNumThenCapsThenScroll) {
  struct Case {
    LockState before;
    int bits;
    const char* trace;
    LockState after;
  };
  const Case cases[] = {
      {{true, false, false}, 2, "P R Num- Caps+ P R Scroll+ P", {false, true, true}},
      {{true, false, true}, 1, "P R P R P", {true, false, true}},
      {{false, false, false}, 3, "P R Num+ Caps+ P R Scroll+ P", {true, true, true}},
      {{true, true, false}, 0, "P R Num- Caps- P R Scroll+ P", {false, false, true}},
      {{false, true, true}, 1, "P R Num+ Caps- P R P", {true, false, true}},
      {{false, false, false}, 6, "P R Caps+ P R Scroll+ P", {false, true, true}},
  };
  for (const Case& c : cases) {
    SimulatedKeyboard keyboard;
    keyboard.SetLocks(c.before);
    Link l{keyboard, keyboard, log};
    PutPair(l, c.bits);
    SCOPED_TRACE("bits " + std::to_string(c.bits));
    EXPECT_EQ(Trace(keyboard.events()), c.trace);
    EXPECT_EQ(keyboard.locks(), c.after);
  }
}

TEST_F(LinkTest, PutPairDecidesOnScrollLockFromItsSecondRead) {
  // Scroll Lock still on at the first read (the wait ran out) but cleared by
  // the adapter before the second: the strobe is raised.
  kb.SetLocks({.num = false, .caps = false, .scroll = true});
  kb.AtPump(2, [](SimulatedKeyboard& k) { k.PeerToggle(Lock::Scroll); });
  PutPair(link, 0);
  EXPECT_EQ(Trace(kb.events()), "P R P R Scroll+ P");
}

TEST_F(LinkTest, TakePairSamplesNumAndCapsAndRaisesScrollLockOnlyWhenOff) {
  struct Case {
    LockState locks;
    int pair;
    const char* trace;
  };
  const Case cases[] = {
      {{false, false, false}, 0, "P R Scroll+ P"},
      {{true, false, false}, 1, "P R Scroll+ P"},
      {{false, true, false}, 2, "P R Scroll+ P"},
      {{true, true, false}, 3, "P R Scroll+ P"},
      {{true, false, true}, 1, "P R P"},
      {{true, true, true}, 3, "P R P"},
  };
  for (const Case& c : cases) {
    SimulatedKeyboard keyboard;
    keyboard.SetLocks(c.locks);
    Link l{keyboard, keyboard, log};
    SCOPED_TRACE("pair " + std::to_string(c.pair));
    EXPECT_EQ(TakePair(l), c.pair);
    EXPECT_EQ(Trace(keyboard.events()), c.trace);
    EXPECT_TRUE(keyboard.locks().scroll);
  }
}

TEST_F(LinkTest, TakePairUsesTheReadMadeBeforeItsLastPump) {
  // A change that lands at the closing pump is the adapter's next pair, not this one.
  kb.SetLocks({.num = true, .caps = false, .scroll = false});
  kb.AtPump(2, [](SimulatedKeyboard& k) { k.PeerToggle(Lock::Caps); });
  EXPECT_EQ(TakePair(link), 1);
}

// --- Bytes and keys ---------------------------------------------------------

TEST_F(LinkTest, SendByteLogsFirstThenSendsFourPairsLowFirst) {
  struct Case {
    std::int32_t value;
    const char* line;
    std::vector<int> pairs;
  };
  const Case cases[] = {
      {0x1B, "Send 1B", {3, 2, 1, 0}},
      {0x105, "Send 105", {1, 1, 0, 0}},
      {-1, "Send FFFFFFFF", {3, 3, 3, 3}},
      {5, "Send 05", {1, 1, 0, 0}},
      {0, "Send 00", {0, 0, 0, 0}},
      {0xC6, "Send C6", {2, 1, 0, 3}},
  };
  for (const Case& c : cases) {
    SimulatedKeyboard keyboard;
    PairTaker adapter;
    keyboard.AddPeer(&adapter);
    LineList lines;
    Link l{keyboard, keyboard, lines};
    std::size_t lines_at_first_pump = 99;
    keyboard.AtPump(1, [&](SimulatedKeyboard&) { lines_at_first_pump = lines.lines.size(); });
    SendByte(l, c.value);
    SCOPED_TRACE(c.line);
    EXPECT_EQ(lines_at_first_pump, 1u);
    EXPECT_EQ(lines.lines, std::vector<std::string>{c.line});
    EXPECT_EQ(adapter.taken, c.pairs);
    EXPECT_EQ(TakeStrobeTimeouts(l), 0u);
  }
}

TEST_F(LinkTest, SendKeySendsTheUsageOfTheRow) {
  struct Case {
    int index;
    const char* line;
    std::vector<int> pairs;
  };
  const Case cases[] = {
      {0, "Send 00", {0, 0, 0, 0}},
      {2, "Send 04", {0, 1, 0, 0}},     // "a A"
      {70, "Send 49", {1, 2, 0, 1}},    // "Insert", 73
      {120, "Send E7", {3, 1, 2, 3}},   // "Right GUI", 231
  };
  for (const Case& c : cases) {
    SimulatedKeyboard keyboard;
    PairTaker adapter;
    keyboard.AddPeer(&adapter);
    LineList lines;
    Link l{keyboard, keyboard, lines};
    SendKey(l, c.index);
    SCOPED_TRACE(c.line);
    EXPECT_EQ(lines.lines, std::vector<std::string>{c.line});
    EXPECT_EQ(adapter.taken, c.pairs);
  }
}

TEST_F(LinkTest, RecvByteAssemblesFourPairsLowFirstAndLogsTheValue) {
  struct Case {
    std::deque<int> pairs;
    int value;
    const char* line;
  };
  const Case cases[] = {
      {{1, 1, 1, 1}, 0x55, "Recv 55"},
      {{3, 0, 0, 2}, 0x83, "Recv 83"},
      {{0, 0, 0, 0}, 0x00, "Recv 00"},
      {{3, 3, 3, 3}, 0xFF, "Recv FF"},
      {{2, 1, 0, 0}, 0x06, "Recv 06"},
  };
  for (const Case& c : cases) {
    SimulatedKeyboard keyboard;
    keyboard.SetLocks({.num = true, .caps = false, .scroll = true});  // as after a command pair 1
    PairServer adapter(c.pairs);
    keyboard.AddPeer(&adapter);
    LineList lines;
    Link l{keyboard, keyboard, lines};
    SCOPED_TRACE(c.line);
    EXPECT_EQ(RecvByte(l), c.value);
    EXPECT_EQ(lines.lines, std::vector<std::string>{c.line});
    EXPECT_EQ(TakeStrobeTimeouts(l), 0u);
    // Receiving presses nothing but Scroll Lock, once per pair.
    EXPECT_EQ(Trace(keyboard.KeyEvents()), Repeat("Scroll+", 4));
  }
}

TEST_F(LinkTest, RecvKeyGivesTheRowOfTheCodeOrRowZero) {
  struct Case {
    int code, index;
  };
  const Case cases[] = {{2, 0}, {0, 0}, {1, 1}, {4, 2}, {71, 69}, {72, 0}, {73, 70},
                        {115, 112}, {116, 0}, {224, 113}, {231, 120}, {255, 0}};
  for (const Case& c : cases) {
    SimulatedKeyboard keyboard;
    keyboard.SetLocks({.num = true, .caps = false, .scroll = true});
    PairServer adapter(PairServer::PairsOfByte(c.code));
    keyboard.AddPeer(&adapter);
    LineList lines;
    Link l{keyboard, keyboard, lines};
    SCOPED_TRACE("code " + std::to_string(c.code));
    EXPECT_EQ(RecvKey(l), c.index);
    EXPECT_EQ(lines.lines, std::vector<std::string>{"Recv " + HexForm(c.code)});
  }
}

// --- No adapter -------------------------------------------------------------

TEST_F(LinkTest, WithoutAdapterRecvByteEchoesTheHostsOwnPairAfterAboutFourSeconds) {
  struct Case {
    bool num, caps;
    int value;
  };
  const Case cases[] = {{true, false, 0x55}, {false, false, 0x00}, {false, true, 0xAA}, {true, true, 0xFF}};
  for (const Case& c : cases) {
    SimulatedKeyboard keyboard;
    keyboard.SetLocks({.num = c.num, .caps = c.caps, .scroll = true});
    LineList lines;
    Link l{keyboard, keyboard, lines};
    SCOPED_TRACE("value " + std::to_string(c.value));
    EXPECT_EQ(RecvByte(l), c.value);
    EXPECT_TRUE(keyboard.KeyEvents().empty());
    // Each pair: a wait of 1002 passes that runs out, then the take's two pumps.
    EXPECT_EQ(keyboard.GetTickCount(), 4u * (1002 + 2));
    EXPECT_EQ(TakeStrobeTimeouts(l), 4u);
    EXPECT_EQ(lines.lines, std::vector<std::string>{"Recv " + HexForm(c.value)});
  }
}

TEST_F(LinkTest, WithoutAdapterSendBytePlacesEveryPairButRaisesScrollLockOnce) {
  SendByte(link, 0x1B);  // pairs 3, 2, 1, 0 from all locks off
  EXPECT_EQ(Trace(kb.KeyEvents()),
            "Num+ Caps+ Scroll+ "  // 3, strobe
            "Num- "                // 2
            "Num+ Caps- "          // 1
            "Num-");               // 0
  EXPECT_EQ(kb.locks(), (LockState{false, false, true}));
  EXPECT_EQ(TakeStrobeTimeouts(link), 3u);
  EXPECT_EQ(log.lines, std::vector<std::string>{"Send 1B"});
}

// --- SetLock -----------------------------------------------------------------

// A backend whose lock states are set by hand.
class FixedLockKeys : public LockKeys {
 public:
  LockState ReadState() override { return state; }
  void PressAndRelease(Lock lock, bool switch_on) override {
    events.push_back({SimEvent::Kind::Key, lock, switch_on, 0});
  }
  std::uint32_t GetTickCount() override { return 0; }
  void WaitForChange(std::uint32_t) override {}
  LockState state;
  std::vector<SimEvent> events;
};

TEST(SetLock, PressesOnlyALockThatIsNotAsWanted) {
  struct Case {
    bool on, wanted;
    const char* trace;  // with the lock's name after the case's
  };
  const Case cases[] = {{false, true, "+"}, {true, false, "-"}, {true, true, ""}, {false, false, ""}};
  for (const Case& c : cases) {
    for (Lock lock : kLocks) {
      FixedLockKeys keys;
      keys.state = {true, true, true};
      keys.state[lock] = c.on;
      SetLock(keys, keys.state, lock, c.wanted);
      const std::string name = lock == Lock::Num ? "Num" : lock == Lock::Caps ? "Caps" : "Scroll";
      EXPECT_EQ(Trace(keys.events), *c.trace ? name + c.trace : "")
          << name << (c.on ? " on" : " off") << ", wanted " << c.wanted;
    }
  }
}

}  // namespace
}  // namespace varnix
