#include "link/win32/win32_lock_keys.h"

#include <windows.h>
#include <mmsystem.h>

namespace varnix {

Win32LockKeys::Win32LockKeys() { timer_period_set_ = timeBeginPeriod(1) == TIMERR_NOERROR; }

Win32LockKeys::~Win32LockKeys() {
  EndConversation();
  if (conversation_mutex_ != nullptr) ::CloseHandle(static_cast<HANDLE>(conversation_mutex_));
  if (timer_period_set_) timeEndPeriod(1);
}

namespace {
// One name for every program of ours in the session: the session's lock keys
// are the ones they would share.
constexpr wchar_t kConversationMutex[] = L"Local\\VARNIX-lock-keys-conversation";
}  // namespace

bool Win32LockKeys::BeginConversation() {
  if (in_conversation_) return true;
  if (conversation_mutex_ == nullptr) conversation_mutex_ = ::CreateMutexW(nullptr, FALSE, kConversationMutex);
  // Without the mutex (the system refused it) nothing can be told: go on.
  if (conversation_mutex_ == nullptr) return true;
  // WAIT_ABANDONED: its last holder died in a conversation; it is ours now.
  const DWORD got = ::WaitForSingleObject(static_cast<HANDLE>(conversation_mutex_), 0);
  in_conversation_ = got == WAIT_OBJECT_0 || got == WAIT_ABANDONED;
  return in_conversation_ || got == WAIT_FAILED;
}

void Win32LockKeys::EndConversation() {
  if (!in_conversation_) return;
  ::ReleaseMutex(static_cast<HANDLE>(conversation_mutex_));
  in_conversation_ = false;
}

namespace {

BYTE VirtualKeyOf(Lock lock) {
  switch (lock) {
    case Lock::Num: return VK_NUMLOCK;
    case Lock::Caps: return VK_CAPITAL;
    case Lock::Scroll: return VK_SCROLL;
  }
  return VK_SCROLL;
}

// The scan codes of the press and release: they say which way the lock is
// to go, as the adapter's hosts have always sent them.
constexpr BYTE kScanSwitchOn = 1;
constexpr BYTE kScanSwitchOff = 0;

}  // namespace

std::array<Win32KeyEvent, 2> KeyEventsOf(Lock lock, bool switch_on) {
  const BYTE vk = VirtualKeyOf(lock);
  const BYTE scan = switch_on ? kScanSwitchOn : kScanSwitchOff;
  return {{{vk, scan, KEYEVENTF_EXTENDEDKEY}, {vk, scan, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP}}};
}

LockState LocksOfKeyboardState(const std::uint8_t (&bytes)[256]) {
  LockState state;
  for (Lock lock : kLocks) state[lock] = bytes[VirtualKeyOf(lock)] != 0;
  return state;
}

LockState Win32LockKeys::ReadState() {
  // GetKeyboardState returns the calling thread's copy of the key states,
  // which follows the system's only as the thread takes its keyboard
  // messages. The pump before every read takes them when this thread has the
  // keyboard focus; a thread without it (a window in the background, the
  // emulator with no window at all) gets no keyboard messages, and its copy
  // would stay stale for ever. A GetKeyState call brings the thread's copy up
  // to date with the system's state first, on Windows and under wine alike.
  ::GetKeyState(VK_NUMLOCK);
  ::GetKeyState(VK_CAPITAL);
  ::GetKeyState(VK_SCROLL);
  BYTE bytes[256];
  if (!::GetKeyboardState(bytes)) return {};
  return LocksOfKeyboardState(bytes);
}

namespace {
// The longest wait for another process to release a key before pressing it.
constexpr DWORD kHeldKeyWaitMs = 50;
}  // namespace

void Win32LockKeys::PressAndRelease(Lock lock, bool switch_on) {
  const std::array<Win32KeyEvent, 2> events = KeyEventsOf(lock, switch_on);
  // The other side's press and release are two events, and it may still
  // hold the key between them when this side has seen the toggle and
  // answers. A press of a key that is down toggles nothing, and the answer
  // would be lost: wait for the release first.
  const DWORD start = ::GetTickCount();
  while ((::GetAsyncKeyState(events[0].vk) & 0x8000) && ::GetTickCount() - start < kHeldKeyWaitMs) ::Sleep(1);
  for (const Win32KeyEvent& e : events) ::keybd_event(e.vk, e.scan, e.flags, 0);
}

std::uint32_t Win32LockKeys::GetTickCount() { return ::GetTickCount(); }

void Win32LockKeys::WaitForChange(std::uint32_t max_ms) {
  // MWMO_INPUTAVAILABLE: also return for input that an earlier peek saw but
  // left in the queue.
  ::MsgWaitForMultipleObjectsEx(0, nullptr, max_ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

void Win32LockKeys::Toggle(Lock lock) { PressAndRelease(lock, false); }

bool Win32EventPump::RepostQuit() {
  if (!quit_seen_) return false;
  quit_seen_ = false;
  ::PostQuitMessage(quit_code_);
  return true;
}

void Win32EventPump::Pump() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      quit_seen_ = true;
      quit_code_ = static_cast<int>(msg.wParam);
      return;
    }
    HWND window = static_cast<HWND>(accelerator_window_);
    if (accelerators_ && window && (msg.hwnd == window || ::IsChild(window, msg.hwnd)) &&
        ::TranslateAcceleratorW(window, static_cast<HACCEL>(accelerators_), &msg))
      continue;
    HWND dialog = static_cast<HWND>(dialog_);
    if (dialog && ::IsDialogMessageW(dialog, &msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

}  // namespace varnix
