/*
 * Decides whether someone other than this program and the adapter touched the lock keys during a
 * conversation. Indicator changes and XTest key events each set a flag that stays until the next
 * conversation begins, and presses also go on to sources_. Key states are followed between
 * conversations too.
 */
#include "link/x11/x11_disturbance_judge.h"

#include <cstdint>

#include "link/x11/x11_names.h"

namespace varnix::x11 {

void DisturbanceJudge::BeginConversation() {
  sources_.BeginConversation();
  judging_ = true;
  order_broken_ = false;
  held_by_others_ = false;
}

void DisturbanceJudge::EndConversation() {
  if (!judging_) return;
  judging_ = false;
  sources_.EndConversation(!order_broken_ && !held_by_others_);
}

void DisturbanceJudge::Change(int lock, bool on, bool strobe_up_after, bool own) {
  if (!judging_ || own) return;
  if (lock == kScrollIndex ? on : !strobe_up_after) order_broken_ = true;
}

void DisturbanceJudge::XtestKey(int device, int lock, bool press, unsigned long time) {
  KeyOnXtest& key = xtest_keys_[device][static_cast<std::size_t>(lock)];
  // A press at 4294967290 and a release at 10 give 16 ms.
  const auto held_ms = static_cast<std::uint32_t>(time - key.since);  // the clock wraps in 32 bits
  const bool tapped = key.pressed_in_tap && in_adapter_tap_;
  if (judging_ && (key.down == press || (!press && !tapped && held_ms >= kHeldPressMs))) held_by_others_ = true;
  key.down = press;
  if (press) key.since = time;
  key.pressed_in_tap = press && in_adapter_tap_;
  if (press) sources_.Press(true, device);
}

void DisturbanceJudge::Tap(bool begins) {
  in_adapter_tap_ = begins;
  if (begins) return;
  // A key still down as the tap ends loses its exemption: its release is judged by how long it was
  // held, even if it falls in a later tap.
  for (auto& device : xtest_keys_) {
    for (KeyOnXtest& key : device.second) key.pressed_in_tap = false;
  }
}

void DisturbanceJudge::DevicesChanged(const std::set<int>& xtest_devices) {
  std::erase_if(xtest_keys_, [&](const auto& device) { return xtest_devices.count(device.first) == 0; });
  sources_.DevicesChanged();
}

}  // namespace varnix::x11
