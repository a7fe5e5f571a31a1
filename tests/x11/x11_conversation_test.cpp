// One conversation at a time on an X display: the X11 backends of two
// programs of ours on a private Xvfb.
#include "link/x11/x11_lock_keys.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "x11_lock_keys_fixture.h"

namespace varnix {
namespace {

using x11test::Clock;
using x11test::MsSince;
using x11test::X11LockKeysTest;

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

}  // namespace
}  // namespace varnix
