// How the X11 backend presses the lock keys on a private Xvfb: beside a
// key the other client holds, before the adapter's answer, and the strobe
// held on the lights long enough for the adapter's keyboard to see each edge.
#include "link/x11/x11_lock_keys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include "link/led_link.h"
#include "platform/transfer_log.h"
#include "x11_lock_keys_fixture.h"
#include "x11_peer.h"

namespace varnix {
namespace {

using x11test::Clock;
using x11test::MsSince;
using x11test::X11LockKeysTest;
using x11test::X11Peer;

// How long Scroll Lock had stood the other way on the server's lights, in
// the server's ms, each time it went to `on` from there: with true, how long
// it was off before each raise; with false, how long it was on before each
// clear.
std::vector<unsigned long> ScrollLockStoodBefore(X11Peer& peer, bool on) {
  const auto changes = peer.ScrollLockChanges();
  std::vector<unsigned long> stood;
  for (std::size_t i = 1; i < changes.size(); ++i) {
    if (changes[i].on == on && changes[i - 1].on != on) stood.push_back(changes[i].time - changes[i - 1].time);
  }
  return stood;
}

// Both clients press through the one XTest device: a press of a key that the
// other still holds would be a mere repeat and toggle nothing.
TEST_F(X11LockKeysTest, APressWaitsForTheSameKeyHeldByTheOtherClient) {
  auto keys = OpenBackend();
  ASSERT_NE(keys, nullptr);
  peer_->Key(Lock::Scroll, true);  // lights Scroll Lock and stays down
  ASSERT_TRUE(peer_->Locks().scroll);
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    peer_->Key(Lock::Scroll, false);
  });
  keys->Toggle(Lock::Scroll);
  other.join();
  LockState read;
  ASSERT_TRUE(keys->ReadLocks(read));
  EXPECT_FALSE(read.scroll) << "the backend's toggle was lost as a repeat of the held key";
}

// The adapter is a keyboard of its own and answers the strobe as soon as its
// LED lights. A real X server (measured on Xorg in a slow VM) may write the
// LEDs while handling a key press and handle the release that follows only
// after the adapter's answer has come in. Were the link's press a key held
// down, the core keyboard would drop the answer as a repeat (the lock keys
// are modifiers) while the adapter's own keyboard took it, and the two lock
// states would part: the adapter's LED goes off and then on again as the
// server pushes the core keyboard's state back, and the adapter takes that
// for the next strobe.
TEST_F(X11LockKeysTest, AnotherKeyboardsPressRightAfterTheLinksPressToggles) {
  auto keys = OpenBackend();
  ASSERT_NE(keys, nullptr);
  for (const Lock lock : {Lock::Scroll, Lock::Num, Lock::Caps}) {
    SCOPED_TRACE(LockName(lock));
    peer_->SetLocks({});
    keys->PressAndRelease(lock, true);
    LockState read;
    ASSERT_TRUE(keys->ReadLocks(read));  // the press handled by the server
    LockState lit;
    lit[lock] = true;
    ASSERT_EQ(read, lit);
    ASSERT_TRUE(peer_->ToggleOnOtherKeyboard(lock));  // the adapter's answer
    ASSERT_TRUE(keys->ReadLocks(read));
    EXPECT_EQ(read, LockState{}) << "the other keyboard's press was dropped";
    EXPECT_EQ(peer_->LockedModifiersOfOtherKeyboard(), static_cast<int>(peer_->LockedModifiers()))
        << "the other keyboard's lock state parted from the core keyboard's";
  }
}

// The kernel's HID driver writes a keyboard's LEDs from a work queue, as they
// are when it runs: a strobe that the adapter clears and the link raises
// again at once reaches the adapter as no change. The link's raise leaves
// the cleared strobe on the server's lights for some ms first (the server's
// clock counts whole ms, so 5 ms can show as 4).
TEST_F(X11LockKeysTest, TheLinkRaisesTheStrobeAMomentAfterTheAdapterClearedIt) {
  auto keys = OpenBackend();
  ASSERT_NE(keys, nullptr);
  peer_->WatchIndicators();
  for (int i = 0; i < 5; ++i) {
    LockState state = keys->ReadState();
    SetLock(*keys, state, Lock::Scroll, true);  // the host's strobe
    LockState read;
    ASSERT_TRUE(keys->ReadLocks(read));
    peer_->Toggle(Lock::Scroll);  // the adapter's clear
    keys->WaitForChange(1000);
    state = keys->ReadState();
    ASSERT_FALSE(state[Lock::Scroll]);
    SetLock(*keys, state, Lock::Scroll, true);  // the next strobe, as soon as the link may
    ASSERT_TRUE(keys->ReadLocks(read));
    keys->PressAndRelease(Lock::Scroll, false);  // off again, for the next round
    ASSERT_TRUE(keys->ReadLocks(read));
  }
  const std::vector<unsigned long> cleared_for = ScrollLockStoodBefore(*peer_, true);
  for (std::size_t i = 0; i < cleared_for.size(); ++i) EXPECT_GE(cleared_for[i], 4u) << "raise " << i;
  EXPECT_GE(cleared_for.size(), 5u);
}

// A strobe that the link raises and then switches off itself (the closing
// pair of a Write, which the adapter never acknowledges, and the release
// right after it) must reach the adapter through that same work queue: the
// link's clear leaves the raised strobe on the server's lights for 20 ms
// first, counted from when the server applied the raise (its clock counts
// whole ms, so 20 ms can show as 19).
TEST_F(X11LockKeysTest, TheLinkLeavesItsOwnStrobeOnAWhileBeforeSwitchingItOff) {
  auto keys = OpenBackend();
  ASSERT_NE(keys, nullptr);
  peer_->WatchIndicators();
  for (int i = 0; i < 5; ++i) {
    LockState state = keys->ReadState();
    SetLock(*keys, state, Lock::Scroll, true);  // the closing pair's strobe
    state = keys->ReadState();
    ASSERT_TRUE(state.scroll);
    SetLock(*keys, state, Lock::Scroll, false);  // the release, at once
    LockState read;
    ASSERT_TRUE(keys->ReadLocks(read));
    ASSERT_EQ(read, LockState{});
  }
  const std::vector<unsigned long> raised_for = ScrollLockStoodBefore(*peer_, false);
  for (std::size_t i = 0; i < raised_for.size(); ++i) EXPECT_GE(raised_for[i], 19u) << "clear " << i;
  EXPECT_EQ(raised_for.size(), 5u);
}

// The adapter may acknowledge a strobe that the link switches off itself
// (the closing pair of a Write, the take of a Read's last pair) inside the
// link's hold of it. The switch-off is then decided from the locks as they
// are after the hold: Scroll Lock is off already, nothing is sent, and every
// read from then on shows it off (not the cache's guess of a toggle that
// changed nothing). The link's own SetLock waits that hold out pumping.
TEST_F(X11LockKeysTest, AnAcknowledgementInsideTheHoldLeavesTheStrobeOffAndReadsShowIt) {
  auto keys = OpenBackend();
  ASSERT_NE(keys, nullptr);
  struct CountingPump : EventPump {
    void Pump() override { ++pumps; }
    int pumps = 0;
  } pump;
  LineList log;
  Link link{*keys, pump, log};
  peer_->WatchIndicators();
  {
    // No acknowledgement: the hold runs its 20 ms, with the window pumped.
    LockState state = keys->ReadState();
    SetLock(*keys, state, Lock::Scroll, true);
    state = keys->ReadState();
    const Clock::time_point raised = Clock::now();
    SetLock(link, state, Lock::Scroll, false);
    EXPECT_GE(MsSince(raised), 18);
    EXPECT_GE(pump.pumps, 2) << "the hold blocked the window";  // a pump every 10 ms at most
    EXPECT_EQ(keys->ReadState(), LockState{});
  }
  for (bool through_link : {false, true}) {
    SCOPED_TRACE(through_link ? "the link's SetLock" : "the backend's own hold");
    LockState state = keys->ReadState();
    SetLock(*keys, state, Lock::Scroll, true);  // the closing pair's strobe
    state = keys->ReadState();
    ASSERT_TRUE(state.scroll);
    const Clock::time_point raised = Clock::now();
    peer_->Toggle(Lock::Scroll);  // the adapter's acknowledgement, inside the hold
    // The release, judged from the read before the acknowledgement.
    if (through_link) {
      SetLock(link, state, Lock::Scroll, false);
    } else {
      SetLock(*keys, state, Lock::Scroll, false);
    }
    while (MsSince(raised) < 60) {
      ASSERT_FALSE(keys->ReadState().scroll) << MsSince(raised) << " ms after the strobe";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    LockState read;
    ASSERT_TRUE(keys->ReadLocks(read));
    EXPECT_EQ(read, LockState{});
  }
  // The server saw one raise per round: the link's strobe, never again.
  int raises = 0;
  for (const auto& change : peer_->ScrollLockChanges()) raises += change.on ? 1 : 0;
  EXPECT_EQ(raises, 3);
}

}  // namespace
}  // namespace varnix
