// What the server's lock indicators were last read as, and when that may
// stand for a read of the server. The link's state reads answer from it
// where they can: the state from the last read that asked the server,
// brought up to date by the notifications that arrived after its reply (the
// server sends them in order, so the state is one the server had), and by
// this connection's own toggles that are not notified yet. Asking the server
// again is needed whenever the keyboard map changed.
//
// A state read right after this connection's own toggles shows them without
// asking the server: a lock request (the link's), or a press and release of
// a lock key that no one else holds (the other side's), toggles its lock,
// and the server applies it before it handles any further request of this
// connection. Until the toggle's notification comes, the cache gives the
// known state with that lock flipped. A press that may not have toggled (the
// key stayed held by someone else), a second press of the key before the
// first is notified, a press whose release has not gone out, or a toggle not
// notified in good time leaves the read to the server.
//
// It knows nothing of X: states are masks of indicator bits, requests their
// serials.
#pragma once

#include <chrono>
#include <optional>

namespace varnix::x11 {

class IndicatorCache {
 public:
  using Clock = std::chrono::steady_clock;
  // How long an own toggle may go unnotified before reads ask the server.
  static constexpr auto kOwnToggleWait = std::chrono::milliseconds(20);

  // indicator_bits: each lock's bit in a state (Num, Caps, Scroll Lock),
  // filled in before the first use.
  explicit IndicatorCache(const unsigned (&indicator_bits)[3]) : bits_(indicator_bits) {}

  // The state a read at `now` may take without asking the server, if any.
  std::optional<unsigned> Known(Clock::time_point now) const;

  // A read of the server is about to go out: it will show every own toggle
  // sent so far.
  void Asking();
  // Its reply: the state as of the request with the given serial.
  void Answered(unsigned state, unsigned long serial);
  // The read failed, or the keyboard map changed (or may have): the next
  // read asks the server.
  void Invalidate() { valid_ = false; }

  // An indicator notification, sent under serial, with the state after it.
  void Notified(unsigned state, unsigned long serial);
  // The notification of the latest own toggle of lock has come.
  void OwnToggleNotified(int lock) { awaiting_[lock] = false; }
  // Whether an own toggle of lock is still to be seen: neither notified
  // nor covered by a read of the server since it went out.
  bool AwaitingOwnToggle(int lock) const { return awaiting_[lock]; }

  // One of this connection's own toggles of lock went out at `now`;
  // may_not_toggle: its key was still held by someone else.
  void OwnToggleSent(int lock, bool may_not_toggle, Clock::time_point now);
  // One of this connection's lock requests, which sets lock on or off
  // rather than toggling it, went out at `now`: until it is notified the
  // lock reads as set. A request that changes nothing (the lock was so
  // already) is never notified, and must not read as a toggle meanwhile.
  void OwnSetSent(int lock, bool on, Clock::time_point now);
  // A press of lock's key went out and its release not yet (open), or the
  // release went out.
  void SetPressOpen(int lock, bool open) { press_open_[lock] = open; }

 private:
  const unsigned (&bits_)[3];
  bool valid_ = false;
  unsigned state_ = 0;
  unsigned long serial_ = 0;  // the request whose reply gave state_
  bool awaiting_[3] = {false, false, false};
  bool press_open_[3] = {false, false, false};
  // Per lock awaited: set to a value (set_to_) rather than toggled.
  bool set_[3] = {false, false, false};
  bool set_to_[3] = {false, false, false};
  Clock::time_point sent_at_[3]{};
  bool unsure_ = false;
};

}  // namespace varnix::x11
