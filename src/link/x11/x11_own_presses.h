// This connection's own presses of the lock keys (the link's lock requests
// and the other side's presses through XTest), each known by the serial of
// the request that sent it, until the indicator change it caused has been
// seen: which changes are this connection's own, and whether someone else
// may still hold a key.
//
// The held-key check before a press through XTest is needed only for a key
// that someone else may still hold. A lock switches on when its key goes
// down and off when its key comes up, so an indicator seen switching off
// shows its key up, whoever pressed it; one seen switching on under the
// serial of this connection's own press (the server applies a fake key
// event before it handles any further request) shows this connection's
// press, whose release followed it. A switch on by anyone else, a keymap
// change, or no change seen yet leaves the check due. This keeps the check
// (a round trip to the server) off the link's pairs: each strobe press
// follows the other side's switching the strobe off.
//
// It knows nothing of X: requests are their serials.
#pragma once

#include <cstddef>
#include <deque>

namespace varnix::x11 {

class OwnPresses {
 public:
  // Presses kept per lock while their changes are not seen; the oldest go
  // beyond this.
  static constexpr std::size_t kMaxUnnotified = 16;

  // A press of lock went out as the request with the given serial: a key
  // press through XTest (as_key; its release is the next request) or a lock
  // request.
  void Sent(int lock, unsigned long serial, bool as_key);

  // Whether a change of lock notified under serial is this connection's own
  // press (its serial) or release (the serial after); forgets that press.
  // A key pressed again before the change of its first press has been seen
  // has both changes known as its own; a press that changed nothing (its key
  // was held by someone else) is dropped once a later change of the same
  // lock shows it had its turn.
  bool TakeChange(int lock, unsigned long serial);
  // Whether serial is that of the latest own press of lock, or of its release.
  bool IsLatest(int lock, unsigned long serial) const {
    return serial == latest_[lock] || serial == latest_[lock] + 1;
  }

  // A change of lock, to on or off, was notified under serial.
  void Notified(int lock, bool on, unsigned long serial);
  // The keyboard map changed: any key may be held.
  void KeymapChanged();
  // Whether someone else may hold lock's key down (see above).
  bool OthersMayHold(int lock) const { return others_may_hold_[lock]; }

 private:
  std::deque<unsigned long> unnotified_[3];  // oldest first
  unsigned long latest_[3] = {0, 0, 0};
  bool latest_was_key_[3] = {false, false, false};
  bool others_may_hold_[3] = {true, true, true};
};

}  // namespace varnix::x11
