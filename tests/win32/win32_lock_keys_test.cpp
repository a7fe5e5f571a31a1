// The Win32 backend on its own, in a thread without any window (the harder
// case: no keyboard message ever reaches it): every state read after a pump
// shows the presses made before it.
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include "link/win32/win32_lock_keys.h"

namespace varnix {
namespace {

TEST(Win32LockKeys, StateReadIsFreshAfterEveryPumpInAThreadWithoutAWindow) {
  Win32LockKeys keys;
  Win32EventPump pump;
  KeyboardState state{};
  pump.Pump();
  keys.GetKeyboardState(state);
  for (std::uint8_t vk : {kVkNumLock, kVkCapsLock, kVkScrollLock}) {
    SCOPED_TRACE(static_cast<int>(vk));
    for (bool wanted : {true, false, true, false}) {
      SetLock(keys, state, vk, wanted);
      pump.Pump();
      keys.GetKeyboardState(state);
      EXPECT_EQ(IsOn(state, vk), wanted);
    }
  }
  // Every lock is off again, as the next test program expects to find them.
  EXPECT_FALSE(IsOn(state, kVkNumLock) || IsOn(state, kVkCapsLock) || IsOn(state, kVkScrollLock));
}

// One conversation at a time in the session: a second backend (another
// program of ours; here a thread of its own) is refused while the first
// converses, and gets the keys once they are given back or the first goes.
TEST(Win32LockKeys, OneConversationAtATimeInTheSession) {
  auto other_begins = [] {
    bool began = false;
    std::thread([&] {
      Win32LockKeys other;
      began = other.BeginConversation();
      if (began) other.EndConversation();
    }).join();
    return began;
  };
  {
    Win32LockKeys keys;
    ASSERT_TRUE(keys.BeginConversation());
    EXPECT_FALSE(other_begins());
    keys.EndConversation();
    EXPECT_TRUE(other_begins());
    ASSERT_TRUE(keys.BeginConversation());
  }  // gone in the middle of a conversation
  EXPECT_TRUE(other_begins());
}

// A quit met in a pump ends the pass, after the messages before it, and is
// held back until the event loop posts it again, with its code.
TEST(Win32EventPump, HoldsBackAQuitUntilItIsPostedAgain) {
  Win32EventPump pump;
  EXPECT_FALSE(pump.RepostQuit());
  bool handled = false;
  HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&handled));
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND hwnd, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_APP) *reinterpret_cast<bool*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)) = true;
    return DefWindowProcW(hwnd, m, w, l);
  }));
  PostMessageW(window, WM_APP, 0, 0);
  PostQuitMessage(7);
  pump.Pump();
  EXPECT_TRUE(handled);
  EXPECT_TRUE(pump.quit_seen());
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the quit was not taken";
  ASSERT_TRUE(pump.RepostQuit());
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_FALSE(pump.RepostQuit()) << "posted once";
  DestroyWindow(window);
}

TEST(Win32LockKeys, TickIsTheSystemsMillisecondCounter) {
  Win32LockKeys keys;
  const std::uint32_t start = keys.GetTickCount();
  keys.WaitForChange(20);  // no input comes: waits the whole time
  const std::uint32_t elapsed = keys.GetTickCount() - start;
  EXPECT_GE(elapsed, 15u);
  EXPECT_LT(elapsed, 1000u);
}

}  // namespace
}  // namespace varnix
