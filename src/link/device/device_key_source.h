// The joystick tester's keys on the adapter's own input device: its evdev
// key events, mapped to HID usages (hid_key_codes.h). Opened for testing
// only, through the same Kernel seam as the lock keys.
//
// The one node known to be the adapter (named with --device, or kept by a
// transfer) is grabbed while testing, so that the joystick types into no
// other program; without one, every node that has the lock LEDs and keys is
// listened to (a keyboard among them may be the adapter), none grabbed, and
// each key names the device it came from. Key repeats are no presses.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "link/device/device_search.h"
#include "link/device/kernel.h"
#include "link/key_source.h"

namespace varnix {

class DeviceKeySource : public KeySource {
 public:
  // adapter_path: the adapter's node, grabbed; empty: every candidate, ungrabbed.
  DeviceKeySource(Kernel& kernel, std::string adapter_path);
  ~DeviceKeySource() override;
  DeviceKeySource(const DeviceKeySource&) = delete;
  DeviceKeySource& operator=(const DeviceKeySource&) = delete;

  // False when no device can be listened to: none found, or the adapter's
  // grabbed by another program (a transfer); Failure() says which.
  bool Start() override;
  std::optional<KeyEvent> NextKey(std::uint32_t max_ms) override;
  void Stop() override;
  std::optional<KeysFailure> Failure() const override { return failure_; }
  // Whether the adapter's device is held for the tester alone.
  bool grabbed() const { return !devices_.empty() && devices_.front().grabbed; }
  // How many devices are listened to.
  std::size_t devices_open() const { return devices_.size(); }

 private:
  struct Device {
    int fd = -1;
    InputDeviceInfo info;
    bool grabbed = false;
  };
  // Reads what is pending on device i into pending_; false when it failed.
  bool Drain(std::size_t i);

  Kernel& kernel_;
  std::string adapter_path_;
  std::vector<Device> devices_;
  std::deque<KeyEvent> pending_;
  std::optional<KeysFailure> failure_;
};

}  // namespace varnix
