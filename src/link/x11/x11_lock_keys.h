// The lock keys of an X display: state reads from the server's XKB indicator
// state (indicators found by name), the link's key events as XKB lock
// requests on the core keyboard (which set every keyboard's lock state and
// LEDs at once, with no key held down for an answer to meet), a monotonic
// millisecond tick, and waits that sleep on the connection until the server
// reports an indicator change. Besides the link's four operations it offers
// the other side's view (read, toggle, follow every change in order) for the
// emulator program, which plays the adapter on the same display.
//
// At start the backend makes sure that each lock key is bound to a modifier,
// so that its indicator follows it: a stock X server (Xvfb among them) leaves
// Scroll_Lock on no modifier, and pressing it then lights nothing. Such a key
// is bound to a free modifier among mod3..mod5 (and an indicator that follows
// no modifier of its key is made to follow its lock) and all is undone when
// the backend goes; a watcher process undoes it if the program dies first
// (SIGINT, SIGTERM, SIGKILL, a crash). A second backend on the same display
// finds the key bound and binds nothing, but binds it again at its next wait
// should the first one go and unbind it.
//
// A lost connection (the server went away) is survived: Xlib's fatal I/O
// error handlers are set to return for the backend's own connections, and
// every later call reads all locks off and sends nothing. The first backend
// opened installs those process-wide handlers, chaining to the previous ones
// for other connections; code that replaces them later takes this over.
//
// No X header is included here, so that toolkit code may include this one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "link/lock_keys.h"

namespace varnix {

class X11LockKeys : public LockKeys {
 public:
  // Connects to display_name, or to $DISPLAY when it is null or empty.
  // Returns nullptr and sets error to a one-line reason when the display
  // cannot serve the link: DISPLAY unset or empty, no server there, no XTest
  // or XKB, a lock key or its indicator missing, no modifier to bind a lock
  // key to. Never waits for anything but the server's replies.
  static std::unique_ptr<X11LockKeys> Open(const char* display_name, std::string& error);

  // Unbinds what Open bound (clearing its lock first), then disconnects.
  ~X11LockKeys() override;
  X11LockKeys(const X11LockKeys&) = delete;
  X11LockKeys& operator=(const X11LockKeys&) = delete;

  // LockKeys. A state read shows a lock on when its indicator is lit; a
  // failed read (the connection is gone) shows every lock off.
  // A read asks the server only after this connection's own presses (so
  // they always show in the next read) or a keymap change; otherwise it
  // answers from the indicator notifications received since, which show
  // another client's changes in the server's order once they have arrived.
  LockState ReadState() override;
  void PressAndRelease(Lock lock, bool switch_on) override;
  std::uint32_t HoldLeftMs(Lock lock, bool switch_on) override;
  std::uint32_t GetTickCount() override;
  // Returns at once when an indicator change is already queued; otherwise
  // sleeps on the connection until the server reports one or max_ms pass.
  // Changes queued for NextIndicatorChange are dropped, and so are those that
  // a state read has already shown: the wait is for a change after it.
  void WaitForChange(std::uint32_t max_ms) override;
  // A conversation owns an X selection of the display for its length, so
  // that a second program of ours on the same display (the same lock keys)
  // is refused instead of blinking them at the same time.
  bool BeginConversation() override;
  void EndConversation() override;
  // What a conversation that ended green showed about the adapter's keyboard
  // is kept, until the input devices change or a conversation ends otherwise.
  void ConversationSucceeded() override;
  // Where the server has XInput 2: a lock-key press during the conversation
  // from a keyboard that is neither this program's synthesized input nor
  // the adapter's (see x11_press_sources.h for how the adapter's is told),
  // or a lock key held on the XTest keyboard that every client shares
  // (held some ms, or long enough to swallow another client's press of it:
  // neither this program nor the emulated adapter holds a key).
  bool Disturbed() override;
  // A lost connection (the server went away or broke it off) is a
  // DisplayLost failure with last_error() as what failed; it stays.
  std::optional<KeysFailure> Failure() const override;

  // The other side's view. ReadLocks is one state read; false when it failed.
  bool ReadLocks(LockState& state);
  // Presses and releases one lock key through XTest, as a keyboard would.
  void Toggle(Lock lock);
  // The next change of the three indicators, in the order the server made
  // them, each as the state right after it: no short-lived state is missed.
  // Waits at most timeout_ms (0 polls once, negative waits without limit);
  // false on time-out or a lost connection.
  bool NextIndicatorChange(LockState& state, int timeout_ms);

  // False once the connection to the server has been lost; every call then
  // does nothing (waits still wait, so that loops do not spin).
  bool connected() const;
  // The reason the connection was lost, empty while connected.
  const std::string& last_error() const;
  // The display's name as connected, e.g. ":91".
  const std::string& display_name() const;
  // Whether Open bound Scroll Lock to a modifier (it was on none).
  bool bound_scroll_lock() const;

 private:
  struct Impl;
  explicit X11LockKeys(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace varnix
