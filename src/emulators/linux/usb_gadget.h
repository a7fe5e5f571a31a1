// A USB HID boot keyboard gadget: made through the kernel's USB gadget
// configfs (libcomposite and its HID function), bound to the dummy USB
// controller (dummy_hcd, a host and a device controller in one kernel), so
// that the machine's own USB host enumerates it and usbhid drives it as it
// drives any USB keyboard: its key reports wait for the host's poll of its
// interrupt endpoint, and the host's LED changes come back as output
// reports on its OUT endpoint. The device side is /dev/hidgN.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/lock_keys.h"

namespace varnix {

// The speed the gadget offers: high speed (the dummy controller's own)
// polls its endpoints every 1 ms; full speed, as many real keyboards run,
// every 10 ms (the HID function's full-speed descriptors).
enum class UsbSpeed { High, Full };

// The host polls an interrupt endpoint once per interval: bInterval 4 at
// high speed (2^3 microframes of 125 us), bInterval 10 at full speed (frames
// of 1 ms). The dummy controller does not keep to it (it serves every
// endpoint at each of its timer ticks), so the gadget keeps to it itself.
std::chrono::microseconds PollInterval(UsbSpeed speed);

struct UsbGadgetIdentity {
  std::string manufacturer;  // the host names the keyboard "manufacturer product"
  std::string product;
  std::uint16_t vendor = 0;
  std::uint16_t product_id = 0;
  UsbSpeed speed = UsbSpeed::High;
  // The dummy controller it is bound to: dummy_hcd makes dummy_udc.0 and,
  // loaded with num=N, more, each with a USB host of its own.
  std::string controller = "dummy_udc.0";
};

class UsbGadget {
 public:
  // Makes the gadget, binds it to its controller and opens its /dev/hidgN.
  // Nothing, with error set saying what is missing, where configfs, the
  // gadget configfs (libcomposite), the HID function (usb_f_hid) or the
  // dummy controller (dummy_hcd) is missing, access is refused, or the
  // controller is taken; whatever was made by then is removed again.
  static std::unique_ptr<UsbGadget> Create(const UsbGadgetIdentity& identity, std::string& error);
  ~UsbGadget();  // unbound and removed, as if unplugged
  UsbGadget(const UsbGadget&) = delete;
  UsbGadget& operator=(const UsbGadget&) = delete;

  // The device node's descriptor, to wait on for output reports.
  int fd() const { return fd_; }
  const std::string& node() const { return node_; }
  // The gadget's folder under the gadget configfs.
  const std::string& path() const { return path_; }

  // One input report with this key down (0: every key up) and these
  // modifiers held (bit 0 left Control ...), handed over at the host's next
  // poll after the one that took the report before. False, with error set,
  // when the host takes none for seconds or the device refuses it.
  bool Report(std::uint8_t usage, std::string& error, std::uint8_t modifiers = 0);
  bool Tap(std::uint8_t usage, std::string& error);

  // Reads one output report when one is pending: Leds when it was the LEDs
  // (returned at the poll that would have brought it: reports sent at once
  // arrive one poll apart), None when nothing was there, Gone when the
  // device failed.
  enum class Message { None, Leds, Gone };
  Message Service(std::string& error);
  const LockState& leds() const { return leds_; }

  // Whether the gadget is still bound to its controller (someone may have
  // unbound it by writing to its UDC attribute: an unplug).
  bool Bound() const;

 private:
  explicit UsbGadget(UsbSpeed speed);
  // Sleeps until the next poll of an endpoint, at least one interval after
  // its poll before (last), and notes it.
  void WaitForPoll(std::chrono::steady_clock::time_point& last);
  bool Make(const UsbGadgetIdentity& identity, std::string& error);
  bool MakeDir(const std::string& path, std::string& error);
  bool Write(const std::string& path, const std::string& text, std::string& error);

  std::string path_;
  std::vector<std::string> made_;  // folders and links, to be removed in reverse
  bool bound_ = false;
  std::string node_;
  int fd_ = -1;
  LockState leds_;
  std::chrono::steady_clock::time_point origin_;  // the polls' schedule starts here
  std::chrono::microseconds interval_;
  std::chrono::steady_clock::time_point last_in_, last_out_;
};

}  // namespace varnix
