#include "link/lock_keys.h"

namespace varnix {

void SetLock(LockKeys& keys, const KeyboardState& state, std::uint8_t vk, bool wanted) {
  if (IsOn(state, vk) == wanted) return;
  const std::uint8_t scan = wanted ? kScanSwitchOn : kScanSwitchOff;
  keys.KeybdEvent(vk, scan, kKeyEventExtendedKey);
  keys.KeybdEvent(vk, scan, kKeyEventExtendedKey | kKeyEventKeyUp);
}

}  // namespace varnix
