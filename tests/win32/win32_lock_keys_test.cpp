// The Win32 backend on its own, in a thread without any window (the harder
// case: no keyboard message ever reaches it): every state read after a pump
// shows the presses made before it.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "link/win32/win32_lock_keys.h"

namespace varnix {
namespace {

TEST(Win32LockKeys, StateReadIsFreshAfterEveryPumpInAThreadWithoutAWindow) {
  Win32LockKeys keys;
  Win32EventPump pump;
  pump.Pump();
  LockState state = keys.ReadState();
  for (Lock lock : kLocks) {
    SCOPED_TRACE(LockName(lock));
    for (bool wanted : {true, false, true, false}) {
      SetLock(keys, state, lock, wanted);
      pump.Pump();
      state = keys.ReadState();
      EXPECT_EQ(state[lock], wanted);
    }
  }
  // Every lock is off again, as the next test program expects to find them.
  EXPECT_EQ(state, LockState{});
}

// The key events the adapter's hosts have always sent: the lock's virtual
// key, scan code 1 to switch on and 0 to switch off, the press extended,
// the release extended and up.
TEST(Win32LockKeys, APressAndReleaseIsTwoKeyEventsWithTheLocksVirtualKeyAndScanCode) {
  struct Case {
    Lock lock;
    bool switch_on;
    std::uint8_t vk, scan;
  };
  const Case cases[] = {
      {Lock::Num, true, 144, 1},    {Lock::Num, false, 144, 0},    {Lock::Caps, true, 20, 1},
      {Lock::Caps, false, 20, 0},   {Lock::Scroll, true, 145, 1},  {Lock::Scroll, false, 145, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(LockName(c.lock)) + (c.switch_on ? " on" : " off"));
    const std::array<Win32KeyEvent, 2> expected = {{{c.vk, c.scan, 1}, {c.vk, c.scan, 3}}};
    EXPECT_EQ(KeyEventsOf(c.lock, c.switch_on), expected);
  }
}

// What the system's hook sees of the backend's press and release: the
// events of KeyEventsOf, in order, and nothing else.
std::vector<Win32KeyEvent> g_hooked;
LRESULT CALLBACK Hooked(int code, WPARAM message, LPARAM data) {
  if (code == HC_ACTION) {
    const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
    const bool up = message == WM_KEYUP || message == WM_SYSKEYUP;
    const std::uint32_t flags = ((key->flags & LLKHF_EXTENDED) ? KEYEVENTF_EXTENDEDKEY : 0) | (up ? KEYEVENTF_KEYUP : 0);
    g_hooked.push_back({static_cast<std::uint8_t>(key->vkCode), static_cast<std::uint8_t>(key->scanCode), flags});
  }
  return CallNextHookEx(nullptr, code, message, data);
}

TEST(Win32LockKeys, TheSystemGetsTheKeyEventsOfAPressAndRelease) {
  Win32LockKeys keys;
  Win32EventPump pump;
  g_hooked.clear();
  // The hook runs on a thread of its own with a message loop: the system
  // waits for it before it applies each key event.
  DWORD hook_thread = 0;
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread hooker([&] {
    hook_thread = GetCurrentThreadId();
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, Hooked, GetModuleHandleW(nullptr), 0);
    SetEvent(ready);
    if (!hook) return;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    UnhookWindowsHookEx(hook);
  });
  WaitForSingleObject(ready, INFINITE);
  CloseHandle(ready);
  std::vector<Win32KeyEvent> expected;
  for (auto [lock, on] : {std::pair{Lock::Caps, true}, std::pair{Lock::Caps, false}}) {
    keys.PressAndRelease(lock, on);
    for (const Win32KeyEvent& e : KeyEventsOf(lock, on)) expected.push_back(e);
  }
  for (int i = 0; i < 100 && g_hooked.size() < expected.size(); ++i) {
    pump.Pump();
    Sleep(10);
  }
  PostThreadMessageW(hook_thread, WM_QUIT, 0, 0);
  hooker.join();
  EXPECT_EQ(g_hooked, expected);
  pump.Pump();
  EXPECT_EQ(keys.ReadState(), LockState{});
}

// A lock counts as on when its byte is non-zero at all: toggled (bit 0) or
// held down (bit 7). Only the three locks' bytes count.
TEST(Win32LockKeys, ALockIsOnWhenItsByteIsNonZero) {
  for (Lock lock : kLocks) {
    const int vk = lock == Lock::Num ? 144 : lock == Lock::Caps ? 20 : 145;
    for (std::uint8_t byte : {0x00, 0x01, 0x80, 0x81}) {
      std::uint8_t bytes[256];
      std::fill(std::begin(bytes), std::end(bytes), std::uint8_t{0x81});
      bytes[144] = bytes[20] = bytes[145] = 0;
      bytes[vk] = byte;
      LockState expected;
      expected[lock] = byte != 0;
      EXPECT_EQ(LocksOfKeyboardState(bytes), expected) << LockName(lock) << " byte " << int{byte};
    }
  }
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
