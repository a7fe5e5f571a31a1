// The key table: everything a joystick pin can be set to, in key index order.
#pragma once

#include <cstdint>

namespace varnix {

struct keyconvtab_t {
  const char* name;       // display text of the pin lists
  std::int32_t usage;     // USB HID Keyboard/Keypad usage ID; 0 not used, 1 supply pin
  std::uint32_t ps2make;  // PS/2 set 2 make sequence, first byte most significant
  std::uint32_t ps2break; // PS/2 set 2 break sequence
};

inline constexpr int kKeyCount = 121;

extern const keyconvtab_t keyconvtab[kKeyCount];

// The key index whose usage equals code: the last matching row, 0 when none.
int KeyIndexOfUsage(std::int32_t code);

}  // namespace varnix
