/*
 * Counts a conversation's XTest presses against this program's own and collects the other devices
 * that pressed; Disturbed weighs these against the adapter learnt earlier, which EndConversation
 * updates or forgets.
 */
#include "link/x11/x11_press_sources.h"

namespace varnix::x11 {

void PressSources::BeginConversation() {
  in_conversation_ = true;
  succeeded_ = false;
  own_presses_ = xtest_presses_ = 0;
  other_devices_.clear();
}

void PressSources::OwnPress() {
  if (in_conversation_) ++own_presses_;
}

void PressSources::Press(bool on_xtest, int device) {
  if (!in_conversation_) return;
  if (on_xtest) {
    ++xtest_presses_;
  } else {
    other_devices_.insert(device);
  }
}

void PressSources::DevicesChanged() { Forget(); }

void PressSources::ConversationSucceeded() {
  if (in_conversation_) succeeded_ = true;
}

void PressSources::EndConversation(bool undisturbed) {
  if (!in_conversation_) return;
  in_conversation_ = false;
  if (!succeeded_ || !undisturbed || Disturbed()) {
    Forget();
    return;
  }
  // Three XTest presses seen with two sent means that one was foreign. When neither branch
  // applies, the earlier finding stays.
  if (ForeignXtestPresses() && other_devices_.empty()) {
    adapter_on_xtest_ = true;
    adapter_device_ = -1;
  } else if (!ForeignXtestPresses() && other_devices_.size() == 1) {
    adapter_on_xtest_ = false;
    adapter_device_ = *other_devices_.begin();
  }
}

bool PressSources::Disturbed() const {
  if (!in_conversation_ || other_devices_.empty()) return false;
  if (other_devices_.size() > 1) return true;
  if (adapter_on_xtest_ || ForeignXtestPresses()) return true;
  // A device of -1 means none is known yet, so a single other keyboard is accepted as the possible
  // adapter.
  return adapter_device_ >= 0 && *other_devices_.begin() != adapter_device_;
}

void PressSources::Forget() {
  adapter_on_xtest_ = false;
  adapter_device_ = -1;
}

}  // namespace varnix::x11
