/*
 * Keeps the serials of sent presses in one queue per lock; TakeChange consumes them as changes
 * arrive, while Notified judges who may hold the key.
 */
#include "link/x11/x11_own_presses.h"

#include <algorithm>
#include <iterator>

namespace varnix::x11 {

void OwnPresses::Sent(int lock, unsigned long serial, bool as_key) {
  if (as_key) others_may_hold_[lock] = false;
  latest_[lock] = serial;
  latest_was_key_[lock] = as_key;
  std::deque<unsigned long>& presses = unnotified_[lock];
  if (presses.size() >= kMaxUnnotified) presses.pop_front();
  presses.push_back(serial);
}

bool OwnPresses::TakeChange(int lock, unsigned long serial) {
  // A press sent as 40 matches serials 40 and 41. A change at 42 drops it as past, and one at 39
  // leaves it queued.
  std::deque<unsigned long>& presses = unnotified_[lock];
  while (!presses.empty() && presses.front() + 1 < serial) presses.pop_front();
  if (presses.empty() || presses.front() > serial) return false;
  presses.pop_front();
  return true;
}

void OwnPresses::Notified(int lock, bool on, unsigned long serial) {
  others_may_hold_[lock] = on && !(latest_was_key_[lock] && serial == latest_[lock]);
}

void OwnPresses::KeymapChanged() { std::fill(std::begin(others_may_hold_), std::end(others_may_hold_), true); }

}  // namespace varnix::x11
