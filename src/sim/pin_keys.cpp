#include "sim/pin_keys.h"

#include <algorithm>

namespace varnix {

std::optional<std::uint8_t> UsageOfPin(const Image& image, Port port, Pin pin) {
  const auto at = std::find(kCodePins.begin(), kCodePins.end(), pin);
  if (at == kCodePins.end()) return std::nullopt;
  const std::uint8_t usage = image[CodeByteAt(port, static_cast<std::size_t>(at - kCodePins.begin()))];
  if (usage <= 1) return std::nullopt;
  return usage;
}

}  // namespace varnix
