// Scroll Lock put on a free modifier by the X11 backend, its indicator made
// to follow it, and both given back when the backend goes, on a private Xvfb.
#include "link/x11/x11_lock_keys.h"

#include <gtest/gtest.h>

#include <vector>

#include "x11_lock_keys_fixture.h"
#include "x11_peer.h"

namespace varnix {
namespace {

using x11test::FollowingNothing;
using x11test::kMod3To5;
using x11test::ScopedIndicatorMap;
using x11test::X11LockKeysTest;
using x11test::X11Peer;

TEST_F(X11LockKeysTest, ScrollLockIsBoundWhileTheBackendLivesAndTheMapRestoredAfter) {
  const std::vector<unsigned char> original = peer_->ModifierMap();
  ASSERT_EQ(peer_->ModifiersOfKey(Lock::Scroll), 0u) << "a stock Xvfb leaves Scroll_Lock on no modifier";
  {
    auto keys = OpenBackend();
    ASSERT_NE(keys, nullptr);
    EXPECT_TRUE(keys->bound_scroll_lock());
    const unsigned mods = peer_->ModifiersOfKey(Lock::Scroll);
    EXPECT_NE(mods & kMod3To5, 0u);
    // The indicator follows the key, in both directions and from both sides.
    ToggleApplied(*keys, Lock::Scroll);
    EXPECT_EQ(peer_->Locks(), (LockState{false, false, true}));
    peer_->Toggle(Lock::Scroll);
    LockState read;
    ASSERT_TRUE(keys->ReadLocks(read));
    EXPECT_EQ(read, LockState{});

    // A second backend on the same display (the emulator beside the tool)
    // finds the key bound, binds nothing, and leaves the binding when it goes.
    {
      auto second = OpenBackend();
      ASSERT_NE(second, nullptr);
      EXPECT_FALSE(second->bound_scroll_lock());
    }
    EXPECT_EQ(peer_->ModifiersOfKey(Lock::Scroll), mods);
    ToggleApplied(*keys, Lock::Scroll);  // left on when the backend goes
    EXPECT_TRUE(peer_->Locks().scroll);
  }
  EXPECT_EQ(peer_->ModifierMap(), original);
  EXPECT_EQ(peer_->LockedModifiers() & kMod3To5, 0u) << "the bound modifier stays locked with no key to unlock it";
  EXPECT_FALSE(peer_->Locks().scroll);
}

// The tool and the emulator on one display: whichever bound Scroll_Lock may
// go first, and the other binds it again at its next wait.
TEST_F(X11LockKeysTest, TheOtherBackendBindsScrollLockAgainWhenTheOneThatBoundItGoes) {
  const std::vector<unsigned char> original = peer_->ModifierMap();
  auto first = OpenBackend();
  auto second = OpenBackend();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(first->bound_scroll_lock());
  EXPECT_FALSE(second->bound_scroll_lock());
  first.reset();
  EXPECT_EQ(peer_->ModifiersOfKey(Lock::Scroll), 0u);

  second->WaitForChange(1000);  // sees the modifier map change
  EXPECT_TRUE(second->bound_scroll_lock());
  EXPECT_NE(peer_->ModifiersOfKey(Lock::Scroll) & kMod3To5, 0u);
  ToggleApplied(*second, Lock::Scroll);
  EXPECT_TRUE(peer_->Locks().scroll);
  second.reset();
  EXPECT_EQ(peer_->ModifierMap(), original);
  EXPECT_FALSE(peer_->Locks().scroll);
}

TEST_F(X11LockKeysTest, AnIndicatorThatFollowsNoModifierIsDrivenByTheKeysLockWhileTheBackendLives) {
  const X11Peer::IndicatorMap blank = FollowingNothing(*peer_);
  ScopedIndicatorMap scoped(*peer_, "Scroll Lock", blank);
  {
    auto keys = OpenBackend();
    ASSERT_NE(keys, nullptr);
    const X11Peer::IndicatorMap driven = peer_->GetIndicatorMap("Scroll Lock");
    EXPECT_NE(driven.which_mods, 0u);
    EXPECT_NE(driven.real_mods & kMod3To5, 0u);
    ToggleApplied(*keys, Lock::Scroll);
    EXPECT_TRUE(peer_->Locks().scroll);
    peer_->Toggle(Lock::Scroll);
    LockState read;
    ASSERT_TRUE(keys->ReadLocks(read));
    EXPECT_FALSE(read.scroll);
  }
  EXPECT_EQ(peer_->GetIndicatorMap("Scroll Lock"), blank);
}

}  // namespace
}  // namespace varnix
