// varnix-emulator --uinput: the emulated adapter as a virtual USB keyboard
// with the Num, Caps and Scroll Lock LEDs and keys, made through /dev/uinput
// (with libevdev), where the kernel has it. The host's LED writes reach it
// as LED events on the uinput descriptor; its answers are key presses of
// the virtual keyboard. So the tool's device backend can be tried, and
// tested, on a real kernel with no adapter.
#pragma once

#include <string>

#include "emulators/linux/emulator_loop.h"

namespace varnix {

// The virtual keyboard's name and IDs, as the device backend and udev see them.
inline constexpr const char* kUinputName = "VARNIX adapter (emulated)";
inline constexpr int kUinputVendor = 0x1209;
inline constexpr int kUinputProduct = 0x5a6e;

// Runs until stopped by a signal, or after stop_after_pairs pairs. 0, or 1
// with error set when the virtual keyboard cannot be made (no /dev/uinput,
// no permission) or is lost.
int RunUinputLoop(const EmulatorSetup& setup, std::string& error);

}  // namespace varnix
