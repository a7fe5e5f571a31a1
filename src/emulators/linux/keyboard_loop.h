// The serving loop of the emulated adapter played on a USB HID keyboard's
// device side, shared by --uhid and --usb-gadget: the host's LED changes
// arrive as output reports and go to the adapter's state machine with the
// time; its answers go back as lock-key taps; each completed write is saved
// to the state file. What differs between the two is the device, behind
// AdapterKeyboard, and the words the log and the errors use for it.
#pragma once

#include <cstdint>
#include <string>

#include "emulators/linux/emulator_loop.h"
#include "link/lock_keys.h"

namespace varnix {

class AdapterKeyboard {
 public:
  enum class Message { None, Leds, Gone };
  virtual ~AdapterKeyboard() = default;
  // The descriptor to wait on for what the host sends.
  virtual int fd() const = 0;
  // A press and release of one key (a HID usage). False, with error set,
  // when the device or the host refuses it.
  virtual bool Tap(std::uint8_t usage, std::string& error) = 0;
  // One report of the keys held: one key (0: none) and the modifier bits
  // (bit 0 left Control ... bit 7 right GUI), for the joystick. False, with
  // error set, when the device or the host refuses it.
  virtual bool Report(std::uint8_t usage, std::uint8_t modifiers, std::string& error) = 0;
  // Reads one pending message, never waiting: Leds when the LEDs came
  // (then in leds()), Gone when the device failed.
  virtual Message Service(std::string& error) = 0;
  virtual const LockState& leds() const = 0;
  // False once the device has been unplugged. Asked at least once every
  // tenth of a second.
  virtual bool Plugged() const { return true; }
};

struct AdapterKeyboardWords {
  std::string start;           // what the log's start line says the device is
  std::string refused;         // the error's opening when a key tap fails
  std::string unplugged_line;  // the log's stop line for an unplug
  std::string unplugged;       // the error for an unplug
};

// Runs until stopped by a signal, after stop_after_pairs pairs, or until the
// device is unplugged or fails. 0 when stopped or done, 1 with error set
// when the device was unplugged, failed or refused a key tap.
int RunAdapterKeyboardLoop(AdapterKeyboard& keyboard, const AdapterKeyboardWords& words, const EmulatorSetup& setup,
                           std::string& error);

}  // namespace varnix
