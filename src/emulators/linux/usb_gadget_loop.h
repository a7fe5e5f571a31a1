// varnix-emulator --usb-gadget: the emulated adapter as a USB HID boot
// keyboard gadget on the kernel's dummy USB controller, so that the
// machine's own USB host and usbhid drive it as they drive the real adapter:
// every key report waits for the host's poll of the interrupt endpoint, and
// LED changes arrive as output reports.
#pragma once

#include <string>

#include "emulators/linux/emulator_loop.h"
#include "emulators/linux/usb_gadget.h"

namespace varnix {

// The keyboard's name as the host's input layer shows it ("manufacturer product").
inline constexpr const char* kUsbGadgetManufacturer = "VARNIX";
inline constexpr const char* kUsbGadgetProduct = "adapter (emulated USB)";

// Runs until stopped by a signal, after stop_after_pairs pairs, or until
// the gadget is unbound (an unplug); the gadget is removed on every way
// out. 0 when stopped or done, 1 with error set when the gadget cannot be
// made, is unbound or fails.
int RunUsbGadgetLoop(const EmulatorSetup& setup, UsbSpeed speed, std::string& error);

}  // namespace varnix
