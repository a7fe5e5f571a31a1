// The X11 backend against a private Xvfb, with a second connection playing
// the other keyboard.
#include "link/x11/x11_lock_keys.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <thread>

#include <X11/keysym.h>

#include "link/led_link.h"
#include "slow_requests_proxy.h"
#include "support/no_pump.h"
#include "x11_peer.h"
#include "xvfb_server.h"
#include "xvfb_suite.h"

namespace varnix {
namespace {

using x11test::UnusedDisplay;
using x11test::X11Peer;
using x11test::XvfbServer;
using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Bit of a modifier row in ModifiersOfKey: mod3, mod4, mod5.
constexpr unsigned kMod3To5 = (1u << 5) | (1u << 6) | (1u << 7);

class X11LockKeysTest : public x11test::XvfbSuite {
 protected:
  void SetUp() override {
    XvfbSuite::SetUp();
    if (HasFatalFailure()) return;
    peer_ = X11Peer::Connect(display());
    ASSERT_NE(peer_, nullptr) << "cannot connect to the test server " << display();
    peer_->SetLocks({});
  }

  std::unique_ptr<X11LockKeys> OpenBackend() {
    std::string error;
    auto keys = X11LockKeys::Open(display().c_str(), error);
    EXPECT_NE(keys, nullptr) << error;
    return keys;
  }

  // Toggles through the backend and reads its state back, so that the toggle
  // has been applied before the peer looks: a flushed key event may still
  // wait in the server when another connection's request is answered.
  static void ToggleApplied(X11LockKeys& keys, Lock lock) {
    keys.Toggle(lock);
    LockState ignored;
    keys.ReadLocks(ignored);
  }

  std::unique_ptr<X11Peer> peer_;
};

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
  const auto changes = peer_->ScrollLockChanges();
  int raises_after_a_clear = 0;
  for (std::size_t i = 1; i < changes.size(); ++i) {
    if (!changes[i].on || changes[i - 1].on) continue;
    ++raises_after_a_clear;
    EXPECT_GE(changes[i].time - changes[i - 1].time, 4u) << "raise " << i;
  }
  EXPECT_GE(raises_after_a_clear, 5);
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
  const auto changes = peer_->ScrollLockChanges();
  int clears_after_a_raise = 0;
  for (std::size_t i = 1; i < changes.size(); ++i) {
    if (changes[i].on || !changes[i - 1].on) continue;
    ++clears_after_a_raise;
    EXPECT_GE(changes[i].time - changes[i - 1].time, 19u) << "clear " << i;
  }
  EXPECT_EQ(clears_after_a_raise, 5);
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

// Sets an indicator's map for the test and puts the old one back after.
class ScopedIndicatorMap {
 public:
  ScopedIndicatorMap(X11Peer& peer, const char* name, const X11Peer::IndicatorMap& map)
      : peer_(peer), name_(name), old_(peer.GetIndicatorMap(name)) {
    peer_.SetIndicatorMap(name_, map);
  }
  ~ScopedIndicatorMap() { peer_.SetIndicatorMap(name_, old_); }

 private:
  X11Peer& peer_;
  const char* name_;
  X11Peer::IndicatorMap old_;
};

// A keymap whose Scroll Lock indicator shows no modifier at all.
X11Peer::IndicatorMap FollowingNothing(X11Peer& peer) {
  X11Peer::IndicatorMap map = peer.GetIndicatorMap("Scroll Lock");
  map.which_mods = 0;
  map.real_mods = 0;
  map.vmods = 0;
  return map;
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

// One conversation at a time on a display: a second backend (another program
// of ours) is refused while the first converses, and gets the keys once the
// first gives them back or its connection goes.
TEST_F(X11LockKeysTest, OneConversationAtATimeOnADisplay) {
  auto first = OpenBackend();
  auto second = OpenBackend();
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->BeginConversation());
  EXPECT_FALSE(second->BeginConversation());
  EXPECT_FALSE(second->BeginConversation());  // asking again changes nothing
  first->EndConversation();
  ASSERT_TRUE(second->BeginConversation());
  EXPECT_FALSE(first->BeginConversation());
  second.reset();  // a program that ends mid-conversation, however it ends
  // The server frees the selection once it has seen the connection close.
  const auto start = Clock::now();
  bool began = false;
  while (!(began = first->BeginConversation()) && MsSince(start) < 2000)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(began);
  first->EndConversation();
}

// Two programs of ours that ask for the lock keys at the same moment, many
// times over: exactly one of them converses, every time. Each is a process
// of its own with its own backend, started and then let go together.
TEST_F(X11LockKeysTest, OfTwoProgramsAskingAtOnceExactlyOneConverses) {
  constexpr int kPairs = 50;
  for (int pair = 0; pair < kPairs; ++pair) {
    int ready[2], go[2], result[2], finish[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(result), 0);
    ASSERT_EQ(pipe(finish), 0);
    pid_t children[2];
    for (pid_t& child : children) {
      child = fork();
      ASSERT_GE(child, 0);
      if (child != 0) continue;
      std::string error;
      auto keys = X11LockKeys::Open(display().c_str(), error);
      char byte = keys != nullptr ? 'r' : 'f';
      if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) _exit(2);
      const bool began = keys != nullptr && keys->BeginConversation();
      byte = began ? 'y' : 'n';
      if (began) keys->Toggle(Lock::Num);  // the winner talks; the loser sends nothing
      if (write(result[1], &byte, 1) != 1 || read(finish[0], &byte, 1) != 1) _exit(2);
      if (began) {
        keys->Toggle(Lock::Num);
        keys->EndConversation();
      }
      keys.reset();
      _exit(0);
    }
    char bytes[2] = {};
    ASSERT_EQ(read(ready[0], &bytes[0], 1), 1);
    ASSERT_EQ(read(ready[0], &bytes[1], 1), 1);
    ASSERT_EQ(std::string(bytes, 2), "rr");
    ASSERT_EQ(write(go[1], "gg", 2), 2);  // both wake from the same write
    ASSERT_EQ(read(result[0], &bytes[0], 1), 1);
    ASSERT_EQ(read(result[0], &bytes[1], 1), 1);
    EXPECT_EQ(std::count(bytes, bytes + 2, 'y'), 1) << "pair " << pair << ": " << std::string(bytes, 2);
    ASSERT_EQ(write(finish[1], "ee", 2), 2);
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int* p : {ready, go, result, finish}) {
      close(p[0]);
      close(p[1]);
    }
    EXPECT_EQ(peer_->Locks(), LockState{}) << "pair " << pair;
  }
}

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

// A program of ours in a process of its own, killed before its destructor
// can run: the child opens the backend, takes it where prepare says (true
// once there) and waits to die of kill_signal.
struct KillableProgram {
  int kill_signal;
  pid_t pid = -1;
  bool ready = false;  // the child got where prepare takes it

  void Start(const std::string& display, bool (*prepare)(X11LockKeys&)) {
    int ready_pipe[2];
    ASSERT_EQ(pipe(ready_pipe), 0);
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready_pipe[0]);
      // A shell that starts the tests in the background ignores SIGINT for
      // them; the child must die of the signal all the same.
      signal(kill_signal, SIG_DFL);
      std::string error;
      auto keys = X11LockKeys::Open(display.c_str(), error);
      char answer = keys != nullptr && prepare(*keys) ? 'r' : 'f';
      if (write(ready_pipe[1], &answer, 1) != 1) _exit(2);
      for (;;) pause();
    }
    close(ready_pipe[1]);
    char answer = 0;
    ASSERT_EQ(read(ready_pipe[0], &answer, 1), 1);
    close(ready_pipe[0]);
    ready = answer == 'r';
  }
  // Kills it and waits until it has died of the signal.
  void Kill() const {
    kill(pid, kill_signal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
  }
};

// The backend's binding of Scroll Lock made and Scroll Lock lit.
bool LightScrollLock(X11LockKeys& keys) {
  if (!keys.bound_scroll_lock()) return false;
  keys.Toggle(Lock::Scroll);
  LockState s;
  return keys.ReadLocks(s) && s.scroll;
}

// In a conversation, with a pair placed and the strobe raised: Num Lock and
// Scroll Lock on.
bool ConverseWithNumAndScrollOn(X11LockKeys& keys) {
  if (!keys.bound_scroll_lock() || !keys.BeginConversation()) return false;
  keys.Toggle(Lock::Num);
  keys.Toggle(Lock::Scroll);
  LockState s;
  return keys.ReadLocks(s) && s.num && s.scroll;
}

// Killed in the middle of a conversation, with locks on, after the user
// changed the modifier map (and, where the backend drives the Scroll Lock
// indicator, that indicator's map): the watcher switches every lock off and
// removes only the program's own changes, at its own time, so the user's stay.
class X11WatcherTest : public X11LockKeysTest, public ::testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(Indicator, X11WatcherTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Driven" : "Following"; });

TEST_P(X11WatcherTest, AfterAKillInAConversationUndoesOnlyItsOwnChanges) {
  std::optional<ScopedIndicatorMap> scoped;
  if (GetParam()) scoped.emplace(*peer_, "Scroll Lock", FollowingNothing(*peer_));
  const std::vector<std::set<unsigned char>> original = peer_->ModifierRows();
  KillableProgram program{SIGKILL};
  ASSERT_NO_FATAL_FAILURE(program.Start(display(), ConverseWithNumAndScrollOn));
  ASSERT_TRUE(program.ready) << "the child could not converse with Num Lock and Scroll Lock on";
  const unsigned char f12 = peer_->KeycodeOfKeysym(XK_F12);
  ASSERT_TRUE(peer_->AddToModifier(f12, 7));  // the user: xmodmap -e "add mod5 = F12"
  X11Peer::IndicatorMap users_indicator = peer_->GetIndicatorMap("Scroll Lock");
  if (GetParam()) {
    users_indicator.real_mods = 1u << 7;  // the user: the light now follows mod5
    peer_->SetIndicatorMap("Scroll Lock", users_indicator);
    users_indicator = peer_->GetIndicatorMap("Scroll Lock");
  }

  ASSERT_NO_FATAL_FAILURE(program.Kill());
  const auto start = Clock::now();
  while ((peer_->ModifiersOfKey(Lock::Scroll) != 0 || peer_->Locks() != LockState{}) && MsSince(start) < 5000)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(peer_->Locks(), LockState{});
  EXPECT_EQ(peer_->LockedModifiers(), 0u);
  std::vector<std::set<unsigned char>> want = original;
  want[7].insert(f12);
  EXPECT_EQ(peer_->ModifierRows(), want);
  EXPECT_EQ(peer_->GetIndicatorMap("Scroll Lock"), users_indicator);
  // The user's change is the user's to undo; the next test wants the map as it was.
  if (original[7].count(f12) == 0) peer_->RemoveFromModifier(f12, 7);
}

// Killed right after it raised the strobe, as in the middle of a Read: the
// adapter's answer (its pair and its strobe press) comes after the watcher
// has switched the locks off, and the watcher waits for it and switches them
// off again before it gives back the binding.
TEST_F(X11LockKeysTest, AfterAKillTheWatcherSwitchesOffWhatTheAdaptersLateAnswerSwitchedOn) {
  KillableProgram program{SIGKILL};
  ASSERT_NO_FATAL_FAILURE(program.Start(display(), ConverseWithNumAndScrollOn));
  ASSERT_TRUE(program.ready) << "the child could not converse with Num Lock and Scroll Lock on";

  ASSERT_NO_FATAL_FAILURE(program.Kill());
  auto start = Clock::now();
  while (peer_->Locks() != LockState{} && MsSince(start) < 5000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(peer_->Locks(), LockState{}) << "the watcher did not switch the locks off";
  peer_->ToggleAll({Lock::Caps, Lock::Scroll});  // the adapter's answer, late
  EXPECT_NE(peer_->ModifiersOfKey(Lock::Scroll) & kMod3To5, 0u)
      << "the watcher gave the binding back before the adapter could answer";
  ASSERT_TRUE(peer_->Locks().caps);
  start = Clock::now();
  while (peer_->ModifiersOfKey(Lock::Scroll) != 0 && MsSince(start) < 5000)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(peer_->ModifiersOfKey(Lock::Scroll), 0u);
  EXPECT_EQ(peer_->Locks(), LockState{});
  EXPECT_EQ(peer_->LockedModifiers(), 0u);
}

// A program that dies without its destructor: the watcher process undoes the
// binding and the lock of the bound modifier.
struct Killing {
  int signal;
  bool blank_indicator;  // the backend also had to drive the indicator
};

void PrintTo(const Killing& k, std::ostream* os) {
  *os << "signal " << k.signal << (k.blank_indicator ? ", driven indicator" : "");
}

class X11LockKeysKilledTest : public X11LockKeysTest, public ::testing::WithParamInterface<Killing> {};

TEST_P(X11LockKeysKilledTest, WatcherRestoresTheModifierMap) {
  std::optional<ScopedIndicatorMap> scoped;
  const X11Peer::IndicatorMap blank = FollowingNothing(*peer_);
  if (GetParam().blank_indicator) scoped.emplace(*peer_, "Scroll Lock", blank);
  const X11Peer::IndicatorMap indicator = peer_->GetIndicatorMap("Scroll Lock");
  const std::vector<unsigned char> original = peer_->ModifierMap();
  KillableProgram program{GetParam().signal};
  ASSERT_NO_FATAL_FAILURE(program.Start(display(), LightScrollLock));
  EXPECT_TRUE(program.ready) << "the child could not open the backend and light Scroll Lock";
  EXPECT_NE(peer_->ModifiersOfKey(Lock::Scroll) & kMod3To5, 0u);

  ASSERT_NO_FATAL_FAILURE(program.Kill());

  const auto start = Clock::now();
  while (peer_->ModifierMap() != original && MsSince(start) < 5000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(peer_->ModifierMap(), original);
  EXPECT_EQ(peer_->LockedModifiers() & kMod3To5, 0u);
  EXPECT_FALSE(peer_->Locks().scroll);
  EXPECT_EQ(peer_->GetIndicatorMap("Scroll Lock"), indicator);
}

INSTANTIATE_TEST_SUITE_P(Signals, X11LockKeysKilledTest,
                         ::testing::Values(Killing{SIGINT, false}, Killing{SIGTERM, false}, Killing{SIGKILL, false},
                                           Killing{SIGKILL, true}),
                         [](const ::testing::TestParamInfo<Killing>& info) {
                           const int sig = info.param.signal;
                           return std::string(sig == SIGINT ? "Sigint" : sig == SIGTERM ? "Sigterm" : "Sigkill") +
                                  (info.param.blank_indicator ? "WithDrivenIndicator" : "");
                         });

// DISPLAY as the test wants it, restored afterwards.
class ScopedDisplayVariable {
 public:
  explicit ScopedDisplayVariable(const char* value) {
    if (const char* old = std::getenv("DISPLAY")) old_ = old;
    if (value != nullptr) setenv("DISPLAY", value, 1);
    else unsetenv("DISPLAY");
  }
  ~ScopedDisplayVariable() {
    if (old_) setenv("DISPLAY", old_->c_str(), 1);
    else unsetenv("DISPLAY");
  }

 private:
  std::optional<std::string> old_;
};

TEST(X11LockKeysOpen, NoDisplayGivesTheReasonWithoutWaiting) {
  const std::string unused = UnusedDisplay();
  const std::string kWhatToCheck =
      ": no X server answers there, or it refuses this user (check DISPLAY, that the server runs, and that it lets "
      "you connect)";
  struct Case {
    const char* env;       // DISPLAY, nullptr for unset
    const char* argument;  // Open's display_name
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, "DISPLAY is not set: there is no X display to use the lock keys on"},
      {"", nullptr, "DISPLAY is empty: there is no X display to use the lock keys on"},
      {"", "", "DISPLAY is empty: there is no X display to use the lock keys on"},
      {unused.c_str(), nullptr, "cannot open display " + unused + kWhatToCheck},
      {nullptr, unused.c_str(), "cannot open display " + unused + kWhatToCheck},
  };
  for (const Case& c : cases) {
    ScopedDisplayVariable env(c.env);
    std::string error = "stale";
    const auto start = Clock::now();
    auto keys = X11LockKeys::Open(c.argument, error);
    EXPECT_EQ(keys, nullptr);
    EXPECT_EQ(error, c.expected);
    EXPECT_LT(MsSince(start), 10000) << error;
  }
}

// Displays that cannot serve the link, each on a server of its own.
TEST(X11LockKeysOpen, ADisplayThatCannotServeGivesTheReason) {
  struct Case {
    std::vector<std::string> server_args;
    void (*spoil)(X11Peer&);  // nullptr: leave the keymap alone
    std::string expected;     // after "display :N" is put in for %
  };
  const Case cases[] = {
      {{"-extension", "XTEST"}, nullptr, "no XTest extension on display %: it is needed to press the lock keys"},
      {{},
       [](X11Peer& p) { ASSERT_TRUE(p.AddToModifier(p.KeycodeOfKeysym(0xffc9 /* F12 */), 5 /* mod3 */)); },
       "Scroll_Lock is on no modifier on display % and mod3, mod4 and mod5 are all in use, so it cannot be bound to one"},
      {{},
       [](X11Peer& p) { p.SetKeysym(p.KeycodeOfKeysym(0xff14 /* Scroll_Lock */), 0xffd1 /* F20 */); },
       "no Scroll_Lock key in the keyboard map on display %"},
  };
  for (const Case& c : cases) {
    XvfbServer own;
    std::string error;
    ASSERT_TRUE(own.Start(error, c.server_args)) << error;
    auto peer = X11Peer::Connect(own.display());
    ASSERT_NE(peer, nullptr);
    if (c.spoil != nullptr) c.spoil(*peer);
    const std::vector<unsigned char> before = peer->ModifierMap();
    std::string expected = c.expected;
    expected.replace(expected.find('%'), 1, own.display());

    auto keys = X11LockKeys::Open(own.display().c_str(), error);
    EXPECT_EQ(keys, nullptr);
    EXPECT_EQ(error, expected);
    EXPECT_EQ(peer->ModifierMap(), before) << "a failed start must leave the modifier map as it was";
  }
}

TEST(X11LockKeysLost, AServerThatGoesAwayReadsAsAllOffAndNeverCrashes) {
  XvfbServer own;
  std::string error;
  ASSERT_TRUE(own.Start(error)) << error;
  auto keys = X11LockKeys::Open(own.display().c_str(), error);
  ASSERT_NE(keys, nullptr) << error;
  keys->Toggle(Lock::Num);
  ASSERT_TRUE(keys->ReadState().num);
  EXPECT_TRUE(keys->connected());
  EXPECT_EQ(keys->Failure(), std::nullopt);

  own.Kill();
  EXPECT_EQ(keys->ReadState(), LockState{});
  EXPECT_FALSE(keys->connected());
  EXPECT_EQ(keys->last_error(), "lost the connection to display " + own.display());
  // Reported to the link as a failure of its own, and it stays.
  const KeysFailure lost{KeysFault::DisplayLost, "lost the connection to display " + own.display()};
  EXPECT_EQ(keys->Failure(), lost);
  EXPECT_TRUE(keys->BeginConversation());
  EXPECT_EQ(keys->Failure(), lost);
  keys->PressAndRelease(Lock::Caps, true);
  LockState locks{true, true, true};
  EXPECT_FALSE(keys->ReadLocks(locks));
  EXPECT_EQ(locks, LockState{});
  EXPECT_FALSE(keys->NextIndicatorChange(locks, 50));
  // Waits still wait, so that the link's loops do not spin.
  const auto start = Clock::now();
  keys->WaitForChange(100);
  EXPECT_GE(MsSince(start), 90);
  keys.reset();  // closing a dead connection is safe too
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

// The LED link end to end through the server: the host sends a byte and
// receives one, against a small adapter on a second connection.
TEST_F(X11LockKeysTest, LedLinkMovesBytesBothWaysThroughTheServer) {
  constexpr int kToAdapter = 0xB4;
  constexpr int kToHost = 0x3C;
  auto host = OpenBackend();
  auto adapter = OpenBackend();
  ASSERT_NE(host, nullptr);
  ASSERT_NE(adapter, nullptr);

  int received = -1;
  std::thread adapter_side([&] {
    // Waits for the host to raise the strobe; false on time-out. The changes
    // come in order, so those up to the adapter's own clear (its pair
    // placed while the strobe was still on) are passed over.
    bool strobe_cleared = true;  // Scroll Lock starts off
    auto wait_strobe_on = [&](LockState& s) {
      while (adapter->NextIndicatorChange(s, 5000)) {
        if (!s.scroll) strobe_cleared = true;
        else if (strobe_cleared) return true;
      }
      return false;
    };
    auto clear_strobe = [&] {
      strobe_cleared = false;
      adapter->Toggle(Lock::Scroll);
    };
    auto place = [&](int bits) {
      LockState now;
      adapter->ReadLocks(now);
      if (now.num != ((bits & 1) != 0)) adapter->Toggle(Lock::Num);
      if (now.caps != ((bits & 2) != 0)) adapter->Toggle(Lock::Caps);
    };
    int value = 0;
    for (int p = 0; p < 4; ++p) {
      LockState s;
      if (!wait_strobe_on(s)) return;
      value |= ((s.num ? 1 : 0) + (s.caps ? 2 : 0)) << (2 * p);
      if (p == 3) place(kToHost & 3);  // the first answer pair goes with the last clear
      clear_strobe();
    }
    received = value;
    for (int p = 1; p < 4; ++p) {
      LockState s;
      if (!wait_strobe_on(s)) return;
      place(kToHost >> (2 * p));
      clear_strobe();
    }
  });

  test::NoPump pump;
  LineList log;
  Link link{*host, pump, log};
  SendByte(link, kToAdapter);
  const int answer = RecvByte(link);
  adapter_side.join();

  EXPECT_EQ(received, kToAdapter);
  EXPECT_EQ(answer, kToHost);
  EXPECT_EQ(TakeStrobeTimeouts(link), 0u);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Send B4", "Recv 3C"}));
}

}  // namespace
}  // namespace varnix
