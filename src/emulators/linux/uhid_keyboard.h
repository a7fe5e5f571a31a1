// A USB HID boot keyboard made through /dev/uhid: the kernel's HID stack
// drives it exactly as it drives a real USB keyboard (hid-generic and
// hid-input make its input device; LED changes come back as output
// reports). Its report descriptor has the boot keyboard's input report
// (modifiers and six key slots, usages 0 to 101) and an output report with
// the Num, Caps and Scroll Lock LEDs. The emulated adapter is played on
// one; the kernel tests also make plain keyboards of it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "link/lock_keys.h"

namespace varnix {

// HID Keyboard/Keypad usages of the lock keys.
inline constexpr std::uint8_t kUsageCapsLock = 0x39;
inline constexpr std::uint8_t kUsageScrollLock = 0x47;
inline constexpr std::uint8_t kUsageNumLock = 0x53;
constexpr std::uint8_t UsageOf(Lock lock) {
  return lock == Lock::Num ? kUsageNumLock : lock == Lock::Caps ? kUsageCapsLock : kUsageScrollLock;
}

// The report descriptor of every keyboard the emulator makes (through
// /dev/uhid or as a USB gadget): the boot keyboard's input report and the
// LED output report.
std::span<const std::uint8_t> BootKeyboardReportDescriptor();
inline constexpr std::size_t kBootKeyboardReportSize = 8;

struct UhidIdentity {
  std::string name;
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
};

class UhidKeyboard {
 public:
  // Makes the device. Nothing, with error set, when /dev/uhid is missing or
  // cannot be opened, or the kernel refuses the device.
  static std::unique_ptr<UhidKeyboard> Create(const UhidIdentity& identity, std::string& error);
  ~UhidKeyboard();  // the device goes, as if unplugged
  UhidKeyboard(const UhidKeyboard&) = delete;
  UhidKeyboard& operator=(const UhidKeyboard&) = delete;

  // The descriptor to wait on for what the kernel sends.
  int fd() const { return fd_; }

  // One input report with this key down (0: every key up) and these
  // modifiers held (the report's first byte: bit 0 left Control, bit 1 left
  // Shift ...). False, with error set, when the kernel refuses it.
  bool Report(std::uint8_t usage, std::string& error, std::uint8_t modifiers = 0);
  // A press and release of one key.
  bool Tap(std::uint8_t usage, std::string& error);

  // What the kernel has sent. Service reads one message, when one is
  // pending (it never waits): an LED output report updates leds() and
  // returns Leds; a request is answered. Gone when the descriptor fails.
  enum class Message { None, Leds, Other, Gone };
  Message Service(std::string& error);
  const LockState& leds() const { return leds_; }
  // Whether the kernel's HID driver has started the device and someone has
  // it open (UHID_START, UHID_OPEN and UHID_CLOSE).
  bool started() const { return started_; }
  bool opened() const { return opened_; }

 private:
  explicit UhidKeyboard(int fd) : fd_(fd) {}
  bool Send(const void* event, std::size_t size, std::string& error);

  int fd_ = -1;
  LockState leds_;
  bool started_ = false;
  bool opened_ = false;
};

}  // namespace varnix
