// Every change of the three lock keys in this Windows session, in the order
// the system made them, as the emulator's state machine needs them: a
// low-level keyboard hook sees each key press of any process (the program's
// and the emulator's own), and each press of a lock key toggles it. Looking
// at the lock states now and then would miss states that last less than a
// look's interval, such as the closing pair of a write, which the program
// replaces by all locks off at once. (The hook hears of a press only just
// after the system has applied it: a state read may run ahead of the watch
// by a few milliseconds.)
#pragma once

#include <cstdint>
#include <optional>
#include <thread>

#include "link/lock_keys.h"

namespace varnix {

class LockKeyWatch {
 public:
  // Installs the hook on a thread of its own that does nothing but take
  // the hook's calls: the system waits for the hook before it applies each
  // key event, so the thread that presses keys must not be the one that
  // hooks them. start is the state from which the presses count.
  explicit LockKeyWatch(LockState start);
  ~LockKeyWatch();
  LockKeyWatch(const LockKeyWatch&) = delete;
  LockKeyWatch& operator=(const LockKeyWatch&) = delete;

  bool installed() const { return installed_; }
  // The state after the next lock key press seen, oldest first; nothing when
  // none is waiting.
  std::optional<LockState> Next();
  // Takes a state read as the truth from now on (after a change that no hook
  // saw, such as another session's), when no press is waiting.
  void Resync(LockState state) { state_ = state; }
  // Milliseconds (tick) of the last press seen.
  std::uint32_t last_press_tick() const;
  // The lock whose press made the last state Next gave.
  Lock last_lock() const { return last_lock_; }

 private:
  LockState state_;
  bool installed_ = false;
  std::thread thread_;
  unsigned long thread_id_ = 0;
  Lock last_lock_ = Lock::Num;
};

}  // namespace varnix
