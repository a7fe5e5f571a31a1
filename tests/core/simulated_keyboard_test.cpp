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
  kb.PressAndRelease(Lock::Caps, true);
  EXPECT_EQ(kb.locks(), (LockState{false, true, false}));
  // Peer toggles flip the shared locks but add no event, so the list below holds just the three
  // presses.
  kb.PeerToggle(Lock::Num);
  kb.PeerToggle(Lock::Scroll);
  EXPECT_EQ(kb.locks(), (LockState{true, true, true}));
  kb.PressAndRelease(Lock::Scroll, false);
  EXPECT_EQ(kb.locks(), (LockState{true, true, false}));
  kb.PressAndRelease(Lock::Scroll, false);  // toggles whatever it is meant for
  EXPECT_EQ(kb.locks(), (LockState{true, true, true}));

  // No pump runs in this test, so each press carries the starting tick, 40.
  const std::vector<SimEvent> expected = {
      {SimEvent::Kind::Key, Lock::Caps, true, 40},
      {SimEvent::Kind::Key, Lock::Scroll, false, 40},
      {SimEvent::Kind::Key, Lock::Scroll, false, 40},
  };
  EXPECT_EQ(kb.events(), expected);
  EXPECT_EQ(kb.KeyEvents(), expected);
}

TEST(SimulatedKeyboard, StateReadIsRecordedAndDeadKeysReadAllOff) {
  SimulatedKeyboard kb;
  kb.SetLocks({.num = true, .caps = false, .scroll = true});
  EXPECT_EQ(kb.ReadState(), (LockState{.num = true, .scroll = true}));
  EXPECT_EQ(kb.events(), (std::vector<SimEvent>{{.kind = SimEvent::Kind::StateRead}}));
  // From here a read gives all off and a press changes nothing, while locks() still shows Num and
  // Scroll on.
  kb.Fail({KeysFault::DisplayLost, "gone"}, true);
  EXPECT_EQ(kb.ReadState(), LockState{});
  kb.PressAndRelease(Lock::Caps, true);
  EXPECT_EQ(kb.locks(), (LockState{.num = true, .scroll = true}));
}

// Logs the tick it sees at each pump into the test's own vector, which must outlive it, so peer
// and script calls land in one sequence.
class OrderPeer : public SimPeer {
 public:
  explicit OrderPeer(std::vector<std::string>& order) : order_(order) {}
  void OnPump(SimulatedKeyboard& kb) override { order_.push_back("peer@" + std::to_string(kb.GetTickCount())); }

 private:
  std::vector<std::string>& order_;
};

TEST(SimulatedKeyboard, PumpAdvancesTheClockThenRunsItsScriptsThenThePeers) {
  // Starts two ticks below the 32-bit wrap and steps by 1, so the four pumps run at 4294967295, 0,
  // 1 and 2.
  SimulatedKeyboard kb(0xFFFFFFFE, 1);
  std::vector<std::string> order;
  OrderPeer peer(order);
  kb.AddPeer(&peer);
  auto note = [&order](const char* what) {
    return [&order, what](SimulatedKeyboard& k) { order.push_back(what + std::to_string(k.GetTickCount())); };
  };
  // Pumps count from 1, so both scripts run at tick 0, in the order added and before the peer,
  // although the peer was registered first.
  kb.AtPump(2, note("a@"));
  kb.AtPump(2, note("b@"));
  kb.AtPump(3, note("c@"));
  kb.Pump();
  kb.Pump();  // the clock wraps to 0 here
  kb.Pump();
  kb.Pump();
  EXPECT_EQ(order, (std::vector<std::string>{"peer@4294967295", "a@0", "b@0", "peer@0", "c@1", "peer@1", "peer@2"}));
  EXPECT_EQ(kb.pump_count(), 4u);
  // The pump event carries the tick after the advance.
  EXPECT_EQ(kb.events().back(), (SimEvent{.kind = SimEvent::Kind::Pump, .tick = 2}));
  EXPECT_TRUE(kb.KeyEvents().empty());
}

}  // namespace
}  // namespace varnix
