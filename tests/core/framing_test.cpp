// The conversation frame: lock steps, the release of the locks, the wake
// sequence with its timing and gauge values, the type byte.
#include <gtest/gtest.h>

#include <vector>

#include "sim/simulated_keyboard.h"
#include "transfer/framing.h"
#include "form/form_gauge.h"
#include "form/memory_form.h"

namespace varnix {
namespace {

// The order of the members matters: link is built from keyboard and form, so both have to be
// declared before it. The keyboard fills two of the link's roles.
struct Host {
  SimulatedKeyboard keyboard;
  MemoryForm form;
  Link link{keyboard, keyboard, form};
};

// One press and release: the lock, and whether it was meant to switch it on.
struct KeyPress {
  Lock lock;
  bool switch_on;
  friend bool operator==(const KeyPress&, const KeyPress&) = default;
};

// Drops the ticks and the events that are not key presses, so that sequences can be compared by
// lock and direction alone.
std::vector<KeyPress> Presses(const SimulatedKeyboard& kb) {
  std::vector<KeyPress> presses;
  for (const SimEvent& e : kb.KeyEvents()) presses.push_back({e.lock, e.switch_on});
  return presses;
}

TEST(ReleaseLocks, PressesOnlyTheLocksThatAreOnJudgedFromOneRead) {
  struct Case {
    // In the order Num, Caps, Scroll.
    LockState before;
    std::vector<KeyPress> presses;
  };
  const Case cases[] = {
      {{true, true, true}, {{Lock::Num, false}, {Lock::Caps, false}, {Lock::Scroll, false}}},
      {{false, true, false}, {{Lock::Caps, false}}},
      {{true, false, true}, {{Lock::Num, false}, {Lock::Scroll, false}}},
      {{false, false, false}, {}},
  };
  for (const Case& c : cases) {
    Host host;
    host.keyboard.SetLocks(c.before);
    ReleaseLocks(host.link);
    EXPECT_EQ(Presses(host.keyboard), c.presses);
    EXPECT_EQ(host.keyboard.locks(), LockState{});
    // Pump, one state read, the presses, pump.
    const auto& events = host.keyboard.events();
    // Has to hold before events[1] is read.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, SimEvent::Kind::Pump);
    EXPECT_EQ(events[1].kind, SimEvent::Kind::StateRead);
    EXPECT_EQ(events.back().kind, SimEvent::Kind::Pump);
    // Two pumps and one state read besides the presses: with all three locks on that makes 6
    // events. A second read between the presses would raise the count.
    EXPECT_EQ(events.size(), 3 + c.presses.size());
  }
}

TEST(WakeDevice, SwitchesCapsNumScrollOnWithItsWaitsAndGaugeValues) {
  Host host;
  host.keyboard.SetLocks({true, false, true});
  const std::uint32_t start = host.keyboard.GetTickCount();
  WakeOnGauge(host.link, host.form, "GaugeWrite");
  const std::uint32_t end = host.keyboard.GetTickCount();

  EXPECT_EQ(Presses(host.keyboard), (std::vector<KeyPress>{{Lock::Num, false},
                                                           {Lock::Scroll, false},
                                                           {Lock::Caps, true},
                                                           {Lock::Num, true},
                                                           {Lock::Scroll, true}}));
  EXPECT_EQ(host.keyboard.locks(), (LockState{true, true, true}));
  const std::vector<SimEvent> keys = host.keyboard.KeyEvents();
  const std::uint32_t released = keys[1].tick, caps = keys[2].tick, num = keys[3].tick, scroll = keys[4].tick;
  EXPECT_GE(caps - released, 500u);
  EXPECT_LE(caps - released, 503u);
  EXPECT_GE(num - caps, 500u);
  EXPECT_LE(num - caps, 503u);
  EXPECT_GE(scroll - num, 500u);
  EXPECT_LE(scroll - num, 503u);
  EXPECT_GE(end - scroll, 120u);
  EXPECT_LE(end - scroll, 122u);
  EXPECT_GE(end - start, 1620u);
  EXPECT_LE(end - start, 1630u);

  std::vector<int> progress;
  for (const auto& [p, color] : host.form.gauges["GaugeWrite"].history) {
    progress.push_back(p);
    EXPECT_EQ(color, kNavy);
  }
  EXPECT_EQ(progress, (std::vector<int>{0, 5, 10, 15}));
  EXPECT_EQ(host.form.gauges["GaugeRead"].history.size(), 1u);  // only its own gauge
}

TEST(WakeDevice, ALockAlreadyOnAtItsStepGetsNoPress) {
  Host host;
  // Someone switches Caps Lock and Num Lock on during the first wait.
  host.keyboard.AtPump(100, [](SimulatedKeyboard& kb) {
    kb.PeerToggle(Lock::Caps);
    kb.PeerToggle(Lock::Num);
  });
  WakeOnGauge(host.link, host.form, "GaugeRead");
  EXPECT_EQ(Presses(host.keyboard), (std::vector<KeyPress>{{Lock::Scroll, true}}));
  EXPECT_EQ(host.keyboard.locks(), (LockState{true, true, true}));
}

TEST(TypeByte, CarriesTheTypeInBitsZeroToSixAndThePin5ChoiceInBitSeven) {
  // 3 with the choice in bit 7 is 3 + 128 = 131, or 0x83.
  EXPECT_EQ(TypeByte(3, 1), 0x83);
  EXPECT_EQ(TypeByte(2, 0), 2);
  EXPECT_EQ(TypeByte(4, 1), 132);
  EXPECT_EQ(TypeIndexOf(0x83), 3);
  EXPECT_EQ(Pin5ChoiceOf(0x83), 1);
  // 0x55 has bit 7 clear, so the whole value, 85, is the index. It is not cut to the known types,
  // and 0xFF likewise gives 127.
  EXPECT_EQ(TypeIndexOf(0x55), 85);
  EXPECT_EQ(Pin5ChoiceOf(0x55), 0);
  EXPECT_EQ(TypeIndexOf(0xFF), 127);
  EXPECT_EQ(Pin5ChoiceOf(0x05), 0);
}

}  // namespace
}  // namespace varnix
