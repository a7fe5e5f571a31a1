#include "link/x11/x11_indicator_cache.h"

#include <algorithm>
#include <iterator>

namespace varnix::x11 {

std::optional<unsigned> IndicatorCache::Known(Clock::time_point now) const {
  if (!valid_ || unsure_) return std::nullopt;
  unsigned state = state_;
  for (int i = 0; i < 3; ++i) {
    if (press_open_[i]) return std::nullopt;
    if (awaiting_[i] && now - sent_at_[i] >= kOwnToggleWait) return std::nullopt;
    if (!awaiting_[i]) continue;
    if (!set_[i]) state ^= bits_[i];
    else state = set_to_[i] ? state | bits_[i] : state & ~bits_[i];
  }
  return state;
}

void IndicatorCache::Asking() {
  unsure_ = false;
  std::fill(std::begin(awaiting_), std::end(awaiting_), false);
}

void IndicatorCache::Answered(unsigned state, unsigned long serial) {
  valid_ = true;
  state_ = state;
  serial_ = serial;
}

void IndicatorCache::Notified(unsigned state, unsigned long serial) {
  // Sent before the reply of serial_ (an older serial): that reply holds it
  // already.
  if (serial >= serial_) state_ = state;
}

void IndicatorCache::OwnToggleSent(int lock, bool may_not_toggle, Clock::time_point now) {
  if (awaiting_[lock] || may_not_toggle) unsure_ = true;
  awaiting_[lock] = true;
  set_[lock] = false;
  sent_at_[lock] = now;
}

void IndicatorCache::OwnSetSent(int lock, bool on, Clock::time_point now) {
  // Two requests that set a lock end as the second sets it: nothing unsure.
  if (awaiting_[lock] && !set_[lock]) unsure_ = true;
  awaiting_[lock] = true;
  set_[lock] = true;
  set_to_[lock] = on;
  sent_at_[lock] = now;
}

}  // namespace varnix::x11
