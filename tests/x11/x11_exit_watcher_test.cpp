// A program of ours killed while it had Scroll Lock bound, on a private
// Xvfb: the X11 backend's watcher process gives back the binding, the
// indicator's map and the locks, and leaves what the user changed.
#include "link/x11/x11_lock_keys.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <X11/keysym.h>

#include "x11_lock_keys_fixture.h"
#include "x11_peer.h"

namespace varnix {
namespace {

using x11test::Clock;
using x11test::FollowingNothing;
using x11test::kMod3To5;
using x11test::MsSince;
using x11test::ScopedIndicatorMap;
using x11test::X11LockKeysTest;
using x11test::X11Peer;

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

}  // namespace
}  // namespace varnix
