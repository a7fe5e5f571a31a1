// The X11 backend's reads of the locks and its waits for a change, against
// a private Xvfb with a second connection playing the other keyboard: what
// the server shows, at once after the backend's own key events and in order
// after the other client's.
#include "link/x11/x11_lock_keys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "x11_lock_keys_fixture.h"
#include "x11_peer.h"

namespace varnix {
namespace {

using x11test::Clock;
using x11test::MsSince;
using x11test::X11LockKeysTest;
using x11test::X11Peer;

const LockState kLockCombinations[] = {
    {true, false, false}, {false, true, false}, {false, false, true}, {true, true, false}, {true, true, true}, {}};

TEST_F(X11LockKeysTest, StateReadShowsTheLocksThatTheOtherKeyboardSets) {
  auto keys = OpenBackend();
  ASSERT_NE(keys, nullptr);
  for (const LockState& wanted : kLockCombinations) {
    peer_->SetLocks(wanted);
    EXPECT_EQ(keys->ReadState(), wanted);
    LockState read;
    EXPECT_TRUE(keys->ReadLocks(read));
    EXPECT_EQ(read, wanted);
  }
}

TEST_F(X11LockKeysTest, OwnKeyEventsReachTheServersIndicators) {
  auto keys = OpenBackend();
  ASSERT_NE(keys, nullptr);
  for (const LockState& wanted : kLockCombinations) {
    const LockState before = keys->ReadState();
    // Exactly what the link sends: SetLock's press and release.
    SetLock(*keys, before, Lock::Num, wanted.num);
    SetLock(*keys, before, Lock::Caps, wanted.caps);
    SetLock(*keys, before, Lock::Scroll, wanted.scroll);
    EXPECT_EQ(keys->ReadState(), wanted);  // the same connection sees its own events at once
    LockState server;
    ASSERT_TRUE(keys->ReadLocks(server));  // applied, also for the peer's look
    EXPECT_EQ(server, wanted);
    EXPECT_EQ(peer_->Locks(), wanted);
  }
}

TEST_F(X11LockKeysTest, WaitForChangeWakesOnAnIndicatorChangeAndOtherwiseWaitsItsTime) {
  auto keys = OpenBackend();
  ASSERT_NE(keys, nullptr);
  keys->WaitForChange(0);  // nothing queued from before

  auto start = Clock::now();
  keys->WaitForChange(300);
  const long idle = MsSince(start);
  EXPECT_GE(idle, 290);
  EXPECT_LT(idle, 3000);

  std::thread other([d = display()] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto peer = X11Peer::Connect(d);
    if (peer) peer->Toggle(Lock::Caps);
  });
  start = Clock::now();
  keys->WaitForChange(20000);
  const long woke = MsSince(start);
  other.join();
  EXPECT_LT(woke, 10000) << "the wait did not end on the Caps Lock change";
  EXPECT_TRUE(peer_->Locks().caps);
  // A change that came before the wait ends it at once.
  peer_->Toggle(Lock::Caps);
  start = Clock::now();
  keys->WaitForChange(20000);
  EXPECT_LT(MsSince(start), 10000);
}

// State reads answer from the notifications where they can: after this
// connection's own key events they must still show those events at once, and
// another client's change once its notification is in.
TEST_F(X11LockKeysTest, StateReadsStayFreshBetweenOwnKeyEventsAndTheOtherClientsChanges) {
  auto keys = OpenBackend();
  ASSERT_NE(keys, nullptr);
  LockState state = keys->ReadState();
  ASSERT_EQ(state, LockState{});
  // What the server says once it has applied this connection's events.
  auto server_state = [&] {
    LockState s;
    EXPECT_TRUE(keys->ReadLocks(s));
    return s;
  };
  const Lock order[] = {Lock::Num, Lock::Scroll, Lock::Caps, Lock::Num, Lock::Caps, Lock::Scroll};
  for (int round = 0; round < 2; ++round) {
    for (Lock lock : order) {
      // Own events: the very next read, with no wait, shows them; a read
      // made twice shows the same, also after the notification came.
      state = keys->ReadState();
      SetLock(*keys, state, lock, !state[lock]);
      state = keys->ReadState();
      const LockState own = state;
      state = keys->ReadState();
      EXPECT_EQ(state, own);
      EXPECT_EQ(own, server_state()) << "own toggle of " << LockName(lock) << ", round " << round;
      EXPECT_EQ(own, peer_->Locks());
      keys->WaitForChange(50);
      state = keys->ReadState();
      EXPECT_EQ(state, own);
      // The other client's event: seen once the wait has seen it arrive.
      peer_->Toggle(lock);
      keys->WaitForChange(5000);
      state = keys->ReadState();
      EXPECT_EQ(state, peer_->Locks()) << "other's toggle of " << LockName(lock) << ", round " << round;
    }
  }
  // Both at once: an own event right after the other's, with no wait. The
  // own one shows at once, the other's once its notification is in; neither
  // undoes the other.
  peer_->Toggle(Lock::Caps);
  state = keys->ReadState();
  SetLock(*keys, state, Lock::Num, !state[Lock::Num]);
  state = keys->ReadState();
  const LockState server = server_state();
  EXPECT_EQ(state[Lock::Num], server.num);
  for (const auto start = Clock::now(); state != server && MsSince(start) < 5000;) {
    keys->WaitForChange(20);
    state = keys->ReadState();
  }
  EXPECT_EQ(state, server);
  EXPECT_EQ(server, peer_->Locks());
}

// The other side's changes show in the order it made them: a read that shows
// its Scroll Lock shows the Num and Caps Lock it set before.
TEST_F(X11LockKeysTest, StateReadsShowTheOtherClientsChangesInTheirOrder) {
  auto keys = OpenBackend();
  ASSERT_NE(keys, nullptr);
  LockState state;
  for (int round = 0; round < 20; ++round) {
    peer_->SetLocks({});
    for (auto start = Clock::now(); MsSince(start) < 5000;) {
      keys->WaitForChange(20);
      state = keys->ReadState();
      if (state == LockState{}) break;
    }
    ASSERT_EQ(state, LockState{});
    peer_->ToggleAll({Lock::Num, Lock::Caps, Lock::Scroll});
    const auto start = Clock::now();
    LockState seen;
    do {
      keys->WaitForChange(100);
      state = keys->ReadState();
      seen = state;
      EXPECT_TRUE(!seen.caps || seen.num) << "round " << round;
      EXPECT_TRUE(!seen.scroll || (seen.num && seen.caps)) << "round " << round;
    } while (!seen.scroll && MsSince(start) < 5000);
    EXPECT_TRUE(seen.scroll);
  }
}

TEST_F(X11LockKeysTest, NextIndicatorChangeReportsEveryChangeInOrder) {
  auto follower = OpenBackend();
  ASSERT_NE(follower, nullptr);
  // Fast changes, sent in one burst: none of the short states may be lost.
  peer_->ToggleAll({Lock::Num, Lock::Caps, Lock::Scroll, Lock::Num, Lock::Scroll, Lock::Caps});
  const LockState expected[] = {{true, false, false}, {true, true, false}, {true, true, true},
                                {false, true, true},  {false, true, false}, {false, false, false}};
  for (const LockState& want : expected) {
    LockState got{};
    ASSERT_TRUE(follower->NextIndicatorChange(got, 5000));
    EXPECT_EQ(got, want);
  }
  LockState none;
  EXPECT_FALSE(follower->NextIndicatorChange(none, 0));
  const auto start = Clock::now();
  EXPECT_FALSE(follower->NextIndicatorChange(none, 200));
  EXPECT_GE(MsSince(start), 190);
}

}  // namespace
}  // namespace varnix
