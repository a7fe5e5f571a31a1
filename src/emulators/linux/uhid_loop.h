// varnix-emulator --uhid: the emulated adapter as a USB HID boot keyboard
// made through /dev/uhid, which the kernel's HID stack drives exactly as it
// drives the real adapter on USB. The host's LED changes reach it as output
// reports; its answers are input reports with a lock key down, then none.
#pragma once

#include <string>

#include "emulators/linux/emulator_loop.h"

namespace varnix {

// The device's name and IDs, as the device backend and udev see them.
inline constexpr const char* kUhidName = "VARNIX adapter (emulated HID)";

// Runs until stopped by a signal, or after stop_after_pairs pairs; then the
// device goes. 0, or 1 with error set when the device cannot be made (no
// /dev/uhid, no permission) or is lost.
int RunUhidLoop(const EmulatorSetup& setup, std::string& error);

}  // namespace varnix
