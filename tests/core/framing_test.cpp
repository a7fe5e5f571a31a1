// The conversation frame: lock steps, the release of the locks, the wake
// sequence with its timing and gauge values, the type byte.
#include <gtest/gtest.h>

#include <vector>

#include "sim/simulated_keyboard.h"
#include "transfer/framing.h"
#include "form/form_progress.h"
#include "form/memory_form.h"

namespace varnix {
namespace {

struct Host {
  SimulatedKeyboard keyboard;
  MemoryForm form;
  Link link{keyboard, keyboard, form};
};

struct KeyPress {
  std::uint8_t vk;
  std::uint8_t scan;
  friend bool operator==(const KeyPress&, const KeyPress&) = default;
};

// Presses (not releases) in order; checks each is followed by its release.
std::vector<KeyPress> Presses(const SimulatedKeyboard& kb) {
  std::vector<KeyPress> presses;
  const std::vector<SimEvent> keys = kb.KeyEvents();
  for (std::size_t i = 0; i < keys.size(); i += 2) {
    EXPECT_EQ(keys[i].flags, kKeyEventExtendedKey);
    EXPECT_LT(i + 1, keys.size());
    if (i + 1 < keys.size()) {
      EXPECT_EQ(keys[i + 1].vk, keys[i].vk);
      EXPECT_EQ(keys[i + 1].scan, keys[i].scan);
      EXPECT_EQ(keys[i + 1].flags, kKeyEventExtendedKey | kKeyEventKeyUp);
    }
    presses.push_back({keys[i].vk, keys[i].scan});
  }
  return presses;
}

TEST(ReleaseLocks, PressesOnlyTheLocksThatAreOnJudgedFromOneRead) {
  struct Case {
    LockState before;
    std::vector<KeyPress> presses;
  };
  const Case cases[] = {
      {{true, true, true}, {{kVkNumLock, 0}, {kVkCapsLock, 0}, {kVkScrollLock, 0}}},
      {{false, true, false}, {{kVkCapsLock, 0}}},
      {{true, false, true}, {{kVkNumLock, 0}, {kVkScrollLock, 0}}},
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
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, SimEvent::Kind::Pump);
    EXPECT_EQ(events[1].kind, SimEvent::Kind::StateRead);
    EXPECT_EQ(events.back().kind, SimEvent::Kind::Pump);
    EXPECT_EQ(events.size(), 3 + 2 * c.presses.size());
  }
}

TEST(WakeDevice, SwitchesCapsNumScrollOnWithItsWaitsAndGaugeValues) {
  Host host;
  host.keyboard.SetLocks({true, false, true});
  const std::uint32_t start = host.keyboard.GetTickCount();
  WakeDevice(host.link, host.form, "GaugeWrite");
  const std::uint32_t end = host.keyboard.GetTickCount();

  EXPECT_EQ(Presses(host.keyboard), (std::vector<KeyPress>{{kVkNumLock, 0},
                                                           {kVkScrollLock, 0},
                                                           {kVkCapsLock, 1},
                                                           {kVkNumLock, 1},
                                                           {kVkScrollLock, 1}}));
  EXPECT_EQ(host.keyboard.locks(), (LockState{true, true, true}));
  const std::vector<SimEvent> keys = host.keyboard.KeyEvents();
  const std::uint32_t released = keys[3].tick, caps = keys[4].tick, num = keys[6].tick, scroll = keys[8].tick;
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
    kb.PeerToggle(kVkCapsLock);
    kb.PeerToggle(kVkNumLock);
  });
  WakeDevice(host.link, host.form, "GaugeRead");
  EXPECT_EQ(Presses(host.keyboard), (std::vector<KeyPress>{{kVkScrollLock, 1}}));
  EXPECT_EQ(host.keyboard.locks(), (LockState{true, true, true}));
}

TEST(TypeByte, CarriesTheTypeInBitsZeroToSixAndThePin5ChoiceInBitSeven) {
  EXPECT_EQ(TypeByte(3, 1), 0x83);
  EXPECT_EQ(TypeByte(2, 0), 2);
  EXPECT_EQ(TypeByte(4, 1), 132);
  EXPECT_EQ(TypeIndexOf(0x83), 3);
  EXPECT_EQ(Pin5ChoiceOf(0x83), 1);
  EXPECT_EQ(TypeIndexOf(0x55), 85);
  EXPECT_EQ(Pin5ChoiceOf(0x55), 0);
  EXPECT_EQ(TypeIndexOf(0xFF), 127);
  EXPECT_EQ(Pin5ChoiceOf(0x05), 0);
}

}  // namespace
}  // namespace varnix
