// The key that a pin of the adapter's stored image gives: what the adapter
// reports when that pin of the joystick closes. The emulators press it, so
// that the joystick tester can be tried, and tested, with no hardware.
#pragma once

#include <cstdint>
#include <optional>

#include "config/port_and_pin.h"
#include "config/image_layout.h"

namespace varnix {

// The usage of pin's key in image; nothing for pin 5 (a supply choice, no
// key), for "not used" and for the supply row: those pins type nothing.
std::optional<std::uint8_t> UsageOfPin(const Image& image, Port port, Pin pin);

}  // namespace varnix
