// The X11 backend's judgement of a conversation on a private Xvfb: a lock
// changed by another keyboard, out of the hand-shake's order or by a key
// held on the shared XTest keyboard disturbs it; the host's and the
// adapter's own presses never do. (The judge alone: x11_disturbance_judge_test.cpp.)
#include "link/x11/x11_lock_keys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "slow_requests_proxy.h"
#include "x11_lock_keys_fixture.h"

namespace varnix {
namespace {

using x11test::X11LockKeysTest;

// Where the server names each key press's device: during a conversation,
// a lock press from a keyboard that is neither this program's nor the
// adapter's (here the emulator's, on the XTest keyboard) is a disturbance.
class X11Disturbance : public X11LockKeysTest {
 protected:
  void SetUp() override {
    X11LockKeysTest::SetUp();
    keys_ = OpenBackend();
    ASSERT_TRUE(keys_);
  }
  void TearDown() override {
    keys_.reset();
    peer_->SetLocks({});
  }
  // Lets what was sent reach the backend's view.
  void Settle() {
    LockState s;
    keys_->ReadLocks(s);
    keys_->WaitForChange(50);
    keys_->ReadState();
  }
  // The host raises the strobe, as it does for each pair.
  void RaiseStrobe() {
    LockState state = keys_->ReadState();
    SetLock(*keys_, state, Lock::Scroll, true);
    Settle();
  }
  // A conversation from all locks off.
  void BeginFromAllOff() {
    peer_->SetLocks({});
    Settle();
    ASSERT_TRUE(keys_->BeginConversation());
  }
  // The same with the host's strobe raised.
  void BeginWithTheStrobeRaised() {
    ASSERT_NO_FATAL_FAILURE(BeginFromAllOff());
    RaiseStrobe();
  }
  // One hand-shake as the adapter answers it: the host raises the strobe,
  // the other side (the emulator on the XTest keyboard) clears it.
  void Handshake() {
    RaiseStrobe();
    peer_->Toggle(Lock::Scroll);
    Settle();
  }
  // Lets what was sent come in and ends the conversation: whether it was
  // disturbed.
  bool EndConversationDisturbed() {
    Settle();
    const bool disturbed = keys_->Disturbed();
    keys_->EndConversation();
    return disturbed;
  }
  std::unique_ptr<X11LockKeys> keys_;
};

TEST_F(X11Disturbance, ALockPressFromAnotherKeyboardDisturbsTheConversation) {
  ASSERT_TRUE(keys_->BeginConversation());
  Handshake();
  EXPECT_FALSE(keys_->Disturbed());
  peer_->SetLocks({});
  ASSERT_TRUE(peer_->ToggleOnOtherKeyboard(Lock::Scroll));  // the user's keyboard, under a raised strobe
  ASSERT_TRUE(peer_->ToggleOnOtherKeyboard(Lock::Scroll));
  EXPECT_TRUE(EndConversationDisturbed());
  EXPECT_FALSE(keys_->Disturbed()) << "a disturbance belongs to its conversation";

  // An undisturbed conversation with the emulator, ended green, tells that
  // the adapter is on the XTest keyboard; from then on the other keyboard's
  // press alone disturbs a conversation, even one that breaks no order.
  ASSERT_TRUE(keys_->BeginConversation());
  Handshake();
  EXPECT_FALSE(keys_->Disturbed());
  keys_->ConversationSucceeded();
  keys_->EndConversation();
  ASSERT_TRUE(keys_->BeginConversation());
  RaiseStrobe();
  ASSERT_TRUE(peer_->ToggleOnOtherKeyboard(Lock::Caps));  // Caps under a raised strobe: in order
  EXPECT_TRUE(EndConversationDisturbed());
}

// Whoever presses (here on the XTest keyboard, as `xdotool key` does): only
// the host raises the strobe, and only the host changes Num Lock or Caps
// Lock while the strobe is down.
TEST_F(X11Disturbance, AChangeOutOfTheHandshakesOrderDisturbsTheConversation) {
  struct Case {
    const char* what;
    Lock lock;
    bool strobe_up;  // the host has raised the strobe first
    bool disturbs;
  };
  const Case cases[] = {
      {"strobe raised by someone else", Lock::Scroll, false, true},
      {"num lock under a lowered strobe", Lock::Num, false, true},
      {"caps lock under a lowered strobe", Lock::Caps, false, true},
      {"the adapter's clear", Lock::Scroll, true, false},
      {"the adapter's pair under the raised strobe", Lock::Num, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(BeginFromAllOff());
    LockState state = keys_->ReadState();
    if (c.strobe_up) SetLock(*keys_, state, Lock::Scroll, true);
    SetLock(*keys_, state, Lock::Caps, true);  // the host's own changes never disturb
    Settle();
    EXPECT_FALSE(keys_->Disturbed());
    peer_->Toggle(c.lock);
    EXPECT_EQ(EndConversationDisturbed(), c.disturbs);
  }
}

// The host's own presses are its own however quickly they follow each
// other: at the end of a Read it raises the strobe to take the last pair and
// switches it off again at once, before the server has told the first change.
TEST_F(X11Disturbance, TheHostsQuickPressesOfOneKeyAreAllItsOwn) {
  ASSERT_TRUE(keys_->BeginConversation());
  for (int i = 0; i < 4; ++i) {
    keys_->PressAndRelease(Lock::Scroll, i % 2 == 0);
  }
  EXPECT_FALSE(EndConversationDisturbed());
}

// A press held on the XTest keyboard (as `xdotool key` holds it, several
// ms) under the raised strobe disturbs the conversation, though each lock
// then changes only where the hand-shake allows it: its release clears the
// strobe or places a pair as the adapter would, whose own press (on the same
// keyboard) either waits for the key to come up or, when it comes while the
// key is held, is dropped by the server (the lock keys are modifiers, which
// repeat no press) and toggles nothing.
TEST_F(X11Disturbance, AHeldPressOnTheSharedKeyboardDisturbsTheConversation) {
  struct Case {
    const char* what;
    Lock lock;
    bool adapter_presses;  // while the key is held
    LockState while_held;  // before the held key comes up
  };
  const Case cases[] = {
      {"scroll lock, the user's release clears the strobe", Lock::Scroll, false, {false, false, true}},
      {"num lock, the user's release leaves the pair", Lock::Num, false, {true, false, true}},
      {"scroll lock, the adapter's clear is the user's", Lock::Scroll, true, {false, false, false}},
      {"num lock, the adapter's toggle is lost", Lock::Num, true, {true, false, true}},
      {"caps lock, the adapter's toggle is lost", Lock::Caps, true, {false, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(BeginWithTheStrobeRaised());
    peer_->Key(c.lock, true);  // the user's press, held
    if (c.adapter_presses) peer_->Toggle(c.lock);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(peer_->Locks(), c.while_held) << "the server no longer drops a press of a held lock key";
    peer_->Key(c.lock, false);
    EXPECT_TRUE(EndConversationDisturbed());
  }
  // The emulated adapter's presses, each sent with its release: in order.
  auto adapter = OpenBackend();
  ASSERT_TRUE(adapter);
  ASSERT_NO_FATAL_FAILURE(BeginWithTheStrobeRaised());
  for (const Lock lock : {Lock::Num, Lock::Caps, Lock::Scroll}) adapter->Toggle(lock);
  EXPECT_FALSE(EndConversationDisturbed());
}

// The emulated adapter sends each press together with its release, but a
// busy machine may deschedule the server between the two: on Xvfb under
// load it handled the release 5 to 10 ms after the press, which the held-key
// judgement took for a key held by hand and ended transfers "disturbed".
// Here every request of the adapter reaches the server 20 ms after the one
// before it. A key held on the same keyboard next to such presses is still
// someone else's.
TEST_F(X11Disturbance, TheAdaptersPressIsItsOwnHoweverLateTheServerHandlesItsRelease) {
  std::string error;
  auto proxy = x11test::SlowRequestsProxy::Start(display(), error);
  ASSERT_TRUE(proxy) << error;
  auto adapter = X11LockKeys::Open(proxy->display().c_str(), error);
  ASSERT_TRUE(adapter) << error;
  for (const bool someone_holds : {false, true}) {
    SCOPED_TRACE(someone_holds ? "a key held beside them" : "the adapter's presses alone");
    ASSERT_NO_FATAL_FAILURE(BeginWithTheStrobeRaised());
    proxy->SetGap(std::chrono::milliseconds(20));
    adapter->Toggle(Lock::Num);  // a pair placed
    if (someone_holds) {
      peer_->Key(Lock::Caps, true);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      peer_->Key(Lock::Caps, false);
    }
    adapter->Toggle(Lock::Scroll);  // the strobe cleared
    proxy->SetGap(std::chrono::milliseconds(0));
    LockState seen;
    ASSERT_TRUE(adapter->ReadLocks(seen));
    Settle();
    EXPECT_EQ(peer_->Locks(), (LockState{true, someone_holds, false}));
    EXPECT_EQ(keys_->Disturbed(), someone_holds);
    keys_->EndConversation();
  }
}

}  // namespace
}  // namespace varnix
