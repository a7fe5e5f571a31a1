// The simulated keyboard that the core tests run on: what it records, how a
// press changes the shared lock state, and when the other side gets to act.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/simulated_keyboard.h"

namespace varnix {
namespace {

TEST(SimulatedKeyboard, HostPressTogglesAndIsRecordedPeerToggleIsNot) {
  SimulatedKeyboard kb(40);
  kb.KeybdEvent(kVkCapsLock, 1, kKeyEventExtendedKey);
  EXPECT_EQ(kb.locks(), (LockState{false, true, false}));
  kb.KeybdEvent(kVkCapsLock, 1, kKeyEventExtendedKey | kKeyEventKeyUp);  // release: no change
  EXPECT_EQ(kb.locks(), (LockState{false, true, false}));
  kb.PeerToggle(kVkNumLock);
  kb.PeerToggle(kVkScrollLock);
  EXPECT_EQ(kb.locks(), (LockState{true, true, true}));
  kb.KeybdEvent(kVkScrollLock, 0, kKeyEventExtendedKey);
  EXPECT_EQ(kb.locks(), (LockState{true, true, false}));
  kb.KeybdEvent(65, 0, kKeyEventExtendedKey);  // not a lock key: recorded, no lock changes
  EXPECT_EQ(kb.locks(), (LockState{true, true, false}));

  const std::vector<SimEvent> expected = {
      {SimEvent::Kind::Key, kVkCapsLock, 1, 1, 40},
      {SimEvent::Kind::Key, kVkCapsLock, 1, 3, 40},
      {SimEvent::Kind::Key, kVkScrollLock, 0, 1, 40},
      {SimEvent::Kind::Key, 65, 0, 1, 40},
  };
  EXPECT_EQ(kb.events(), expected);
  EXPECT_EQ(kb.KeyEvents(), expected);
}

TEST(SimulatedKeyboard, StateReadShowsEachLockAsItsOwnByte) {
  SimulatedKeyboard kb;
  KeyboardState state;
  state.fill(0xEE);  // whatever the caller's array held before
  kb.SetLocks({.num = true, .caps = false, .scroll = true});
  kb.GetKeyboardState(state);
  for (int vk = 0; vk < 256; ++vk) {
    const bool on = vk == kVkNumLock || vk == kVkScrollLock;
    EXPECT_EQ(state[vk] != 0, on) << "vk " << vk;
  }
  EXPECT_EQ(kb.events().size(), 1u);
  EXPECT_EQ(kb.events()[0].kind, SimEvent::Kind::StateRead);
}

class OrderPeer : public SimPeer {
 public:
  explicit OrderPeer(std::vector<std::string>& order) : order_(order) {}
  void OnPump(SimulatedKeyboard& kb) override { order_.push_back("peer@" + std::to_string(kb.GetTickCount())); }

 private:
  std::vector<std::string>& order_;
};

TEST(SimulatedKeyboard, PumpAdvancesTheClockThenRunsItsScriptsThenThePeers) {
  SimulatedKeyboard kb(0xFFFFFFFE, 1);
  std::vector<std::string> order;
  OrderPeer peer(order);
  kb.AddPeer(&peer);
  auto note = [&order](const char* what) {
    return [&order, what](SimulatedKeyboard& k) { order.push_back(what + std::to_string(k.GetTickCount())); };
  };
  kb.AtPump(2, note("a@"));
  kb.AtPump(2, note("b@"));
  kb.AtPump(3, note("c@"));
  kb.Pump();
  kb.Pump();  // the clock wraps to 0 here
  kb.Pump();
  kb.Pump();
  EXPECT_EQ(order, (std::vector<std::string>{"peer@4294967295", "a@0", "b@0", "peer@0", "c@1", "peer@1", "peer@2"}));
  EXPECT_EQ(kb.pump_count(), 4u);
  EXPECT_EQ(kb.events().back(), (SimEvent{SimEvent::Kind::Pump, 0, 0, 0, 2}));
  EXPECT_TRUE(kb.KeyEvents().empty());
}

}  // namespace
}  // namespace varnix
