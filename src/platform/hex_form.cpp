/*
 * Formats a signed number through its unsigned bits, so -1 gives FFFFFFFF.
 */
#include "platform/hex_form.h"

#include <cstdio>

namespace varnix {

std::string HexForm(std::int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(static_cast<std::uint32_t>(value)));
  return text;
}

}  // namespace varnix
