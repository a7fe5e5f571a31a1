// Framing of a conversation with the adapter: releasing the locks, the wake
// sequence, the command and closing pairs, the presence check value and the
// type byte of the configuration image.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "link/led_link.h"
#include "transfer/transfer_result.h"

namespace varnix {

inline constexpr int kCommandRead = 1;
inline constexpr int kCommandWrite = 2;
inline constexpr int kClosingPair = 0;
inline constexpr int kNoAnswer = 0x55;
inline constexpr int kImageBytes = 16;

inline constexpr std::uint32_t kWakeSettleMs = 500;   // after each of the first three steps
inline constexpr std::uint32_t kWakeStrobeMs = 120;   // after Scroll Lock on

// One lock step: pump, one state read, SetLock for each (key, wanted) in order, pump.
void LockStep(Link& link, std::initializer_list<std::pair<std::uint8_t, bool>> locks);

// Switches Num Lock, Caps Lock and Scroll Lock off, in that order.
void ReleaseLocks(Link& link);

// The attention sequence; advances progress to 5, 10 and 15.
void WakeDevice(Link& link, TransferProgress& progress);

// Type byte: type index in bits 0 to 6, pin 5 choice in bit 7.
inline int TypeByte(int type_index, int pin5_choice) { return type_index + 128 * pin5_choice; }
inline int TypeIndexOf(int type_byte) { return type_byte & 0x7F; }
inline int Pin5ChoiceOf(int type_byte) { return (type_byte >> 7) & 1; }

}  // namespace varnix
