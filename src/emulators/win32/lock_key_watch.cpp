#include "emulators/win32/lock_key_watch.h"

#include <windows.h>

#include <deque>
#include <future>
#include <mutex>

namespace varnix {
namespace {

// One hook per process: its callback has no context but globals.
HHOOK g_hook = nullptr;
std::mutex g_mutex;  // guards the two below, shared with the hook's thread
std::deque<Lock> g_presses;  // the locks whose keys were pressed, in order
std::uint32_t g_last_press_tick = 0;
bool g_down[3] = {false, false, false};  // a held key repeats its press: count it once

int Slot(DWORD vk) {
  switch (vk) {
    case VK_NUMLOCK: return 0;
    case VK_CAPITAL: return 1;
    case VK_SCROLL: return 2;
    default: return -1;
  }
}

LRESULT CALLBACK OnKey(int code, WPARAM message, LPARAM data) {
  if (code == HC_ACTION) {
    const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
    const int slot = Slot(key->vkCode);
    if (slot >= 0) {
      const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
      if (down && !g_down[slot]) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_presses.push_back(kLocks[slot]);
        g_last_press_tick = GetTickCount();
      }
      g_down[slot] = down;
    }
  }
  return CallNextHookEx(g_hook, code, message, data);
}

}  // namespace

LockKeyWatch::LockKeyWatch(LockState start) : state_(start) {
  if (g_hook) return;
  std::promise<bool> ready;
  auto hooked = ready.get_future();
  thread_ = std::thread([this, &ready] {
    thread_id_ = GetCurrentThreadId();
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // gives the thread its queue
    g_hook = SetWindowsHookExW(WH_KEYBOARD_LL, OnKey, GetModuleHandleW(nullptr), 0);
    ready.set_value(g_hook != nullptr);
    if (!g_hook) return;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    UnhookWindowsHookEx(g_hook);
    g_hook = nullptr;
  });
  installed_ = hooked.get();
}

LockKeyWatch::~LockKeyWatch() {
  if (thread_.joinable()) {
    if (installed_) PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  g_presses.clear();
}

std::optional<LockState> LockKeyWatch::Next() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_presses.empty()) return std::nullopt;
    last_lock_ = g_presses.front();
    g_presses.pop_front();
  }
  state_[last_lock_] = !state_[last_lock_];
  return state_;
}

std::uint32_t LockKeyWatch::last_press_tick() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_last_press_tick;
}

}  // namespace varnix
