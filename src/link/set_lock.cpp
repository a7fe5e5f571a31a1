/*
 * Turns a wanted lock state into at most one toggle, trusting the caller's state to be current.
 */
#include "link/lock_keys.h"

namespace varnix {

void SetLock(LockKeys& keys, const LockState& state, Lock lock, bool wanted) {
  if (state[lock] == wanted) return;
  keys.PressAndRelease(lock, wanted);
}

}  // namespace varnix
