// The lock keys of a Windows session: state reads with GetKeyboardState, key
// presses with keybd_event, the tick with GetTickCount, and waits that sleep
// until the thread's queue gets input or a millisecond passes. Besides the
// link's four operations it offers the other side's press (toggle a lock)
// for the emulator program, which plays the adapter in a second process of
// the same session.
//
// No Windows header is included here.
#pragma once

#include <array>
#include <cstdint>

#include "link/lock_keys.h"

namespace varnix {

// One key event as keybd_event takes it.
struct Win32KeyEvent {
  std::uint8_t vk;
  std::uint8_t scan;
  std::uint32_t flags;
  friend bool operator==(const Win32KeyEvent&, const Win32KeyEvent&) = default;
};

// The key events of one press and release of a lock's key, as the program
// has always sent them to the adapter: the lock's virtual key, scan code 1
// to switch it on and 0 to switch it off, the press with
// KEYEVENTF_EXTENDEDKEY and the release with KEYEVENTF_KEYUP as well.
std::array<Win32KeyEvent, 2> KeyEventsOf(Lock lock, bool switch_on);

// The three locks in the 256 bytes of GetKeyboardState, by virtual key. A
// lock counts as on when its byte is non-zero at all: toggled on, or its key
// held down.
LockState LocksOfKeyboardState(const std::uint8_t (&bytes)[256]);

class Win32LockKeys : public LockKeys {
 public:
  // Asks the system for a 1 ms timer resolution for as long as the backend
  // lives, so that the link's 1 ms waits last about 1 ms and not a whole
  // scheduler tick (15.6 ms by default).
  Win32LockKeys();
  ~Win32LockKeys() override;
  Win32LockKeys(const Win32LockKeys&) = delete;
  Win32LockKeys& operator=(const Win32LockKeys&) = delete;

  // One state read, fresh as of the last pump (see the .cpp for why it asks
  // GetKeyState first). A failed read shows every lock off.
  LockState ReadState() override;
  // The two key events of KeyEventsOf, once the key is up.
  void PressAndRelease(Lock lock, bool switch_on) override;
  std::uint32_t GetTickCount() override;
  // Returns when input is waiting in the thread's queue, or after max_ms.
  void WaitForChange(std::uint32_t max_ms) override;
  // A conversation holds a named mutex of the session for its length, so
  // that a second program of ours (the same lock keys) is refused instead of
  // blinking them at the same time. The system frees it if the holder dies.
  bool BeginConversation() override;
  void EndConversation() override;

  // The other side's press and release of a lock key: the same key events
  // the host sends, with scan code 0.
  void Toggle(Lock lock);

 private:
  bool timer_period_set_ = false;
  void* conversation_mutex_ = nullptr;  // a HANDLE, made at the first conversation
  bool in_conversation_ = false;
};

// One pump: a PeekMessage / DispatchMessage pass over every message waiting
// in the calling thread's queue. When a dialog-like window is given, its
// messages go through IsDialogMessage first, so that the Tab key moves the
// focus, and when an accelerator table is given, the window's key messages
// are translated by it first, so that its shortcuts reach it during a
// transaction too. A WM_QUIT met during a pass (a quit asked for in the
// middle of a transaction) ends the pass and is held back: the event loop
// calls RepostQuit once the handler that pumped has returned, so that the
// program still ends, after the transaction.
class Win32EventPump : public EventPump {
 public:
  explicit Win32EventPump(void* dialog_window = nullptr) : dialog_(dialog_window) {}
  void SetDialogWindow(void* dialog_window) { dialog_ = dialog_window; }
  // window: the window whose (and whose children's) key messages table
  // translates into its commands.
  void SetAccelerators(void* window, void* table) {
    accelerator_window_ = window;
    accelerators_ = table;
  }
  void Pump() override;
  bool quit_seen() const { return quit_seen_; }
  int quit_code() const { return quit_code_; }
  // Posts the WM_QUIT held back, with its exit code, to the calling thread;
  // false when none was.
  bool RepostQuit();

 private:
  void* dialog_;
  void* accelerator_window_ = nullptr;
  void* accelerators_ = nullptr;
  bool quit_seen_ = false;
  int quit_code_ = 0;
};

}  // namespace varnix
