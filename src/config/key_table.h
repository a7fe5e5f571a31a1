// The key table: everything a joystick pin can be set to, in key index order.
// Outside this folder a key is reached through KeyName, KeyUsage and
// KeyIndexOfUsage; the rows themselves are the table's own business.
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

// The name the pin lists show for the key at index row (0 to kKeyCount - 1).
inline const char* KeyName(int row) { return keyconvtab[row].name; }

// The usage code of the key at index row: the byte the adapter takes for it.
inline std::int32_t KeyUsage(int row) { return keyconvtab[row].usage; }

// The key index whose usage equals code: the last matching row, 0 when none.
int KeyIndexOfUsage(std::int32_t code);

}  // namespace varnix
