// Framing of a conversation with the adapter: releasing the locks, the wake
// sequence, the command and closing pairs and the presence check value (the
// image itself is laid out in config/image_layout.h).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "link/led_link.h"
#include "config/image_layout.h"
#include "transfer/transfer_result.h"

namespace varnix {

inline constexpr int kCommandRead = 1;
inline constexpr int kCommandWrite = 2;
inline constexpr int kClosingPair = 0;
inline constexpr int kNoAnswer = 0x55;

inline constexpr std::uint32_t kWakeSettleMs = 500;   // after each of the first three steps
inline constexpr std::uint32_t kWakeStrobeMs = 120;   // after Scroll Lock on

// One lock step: pump, one state read, SetLock for each (lock, wanted) in order, pump.
void LockStep(Link& link, std::initializer_list<std::pair<Lock, bool>> locks);

// Switches Num Lock, Caps Lock and Scroll Lock off, in that order.
void ReleaseLocks(Link& link);

// The attention sequence; advances progress to 5, 10 and 15.
void WakeDevice(Link& link, TransferProgress& progress);

}  // namespace varnix
