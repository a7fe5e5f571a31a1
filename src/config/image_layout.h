// The configuration image: 16 bytes in the order they cross the link, one
// record of 8 per port (port 1 first). A record opens with the port's type
// byte (the type in bits 0 to 6, the pin 5 choice in bit 7), then the key
// usage of each code pin in the order of kCodePins.
#pragma once

#include <cstddef>

#include "config/image.h"
#include "config/port_settings.h"

namespace varnix {

inline constexpr std::size_t kRecordBytes = kImageBytes / kPortCount;
static_assert(kRecordBytes == 1 + kCodePins.size(), "a port's record is its type byte and its code pins");

// Where port's record, its type byte, and the code pin at position i of
// kCodePins stand in the image.
constexpr std::size_t RecordStart(int port) { return static_cast<std::size_t>(port - 1) * kRecordBytes; }
constexpr std::size_t TypeByteAt(int port) { return RecordStart(port); }
constexpr std::size_t CodeByteAt(int port, std::size_t i) { return RecordStart(port) + 1 + i; }

constexpr int TypeByte(int type_index, int pin5_choice) { return type_index + 128 * pin5_choice; }
constexpr int TypeIndexOf(int type_byte) { return type_byte & 0x7F; }
constexpr int Pin5ChoiceOf(int type_byte) { return (type_byte >> 7) & 1; }

}  // namespace varnix
