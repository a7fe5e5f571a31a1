// Finding the adapter's input device: every /dev/input/event* (or the one
// node named) that this process can open for reading and writing and that
// has the Num, Caps and Scroll Lock LEDs and keys, told by ioctls on the node
// itself, so nothing depends on sysfs or udev. Nodes refused for want of
// permission are kept apart, with what sysfs says of them where it is there,
// so that the user can be told which device needs which access.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/device/kernel.h"

namespace varnix {

inline constexpr const char* kInputDirectory = "/dev/input";

struct InputDeviceInfo {
  std::string path;          // /dev/input/event5
  std::string name;          // as the device names itself
  std::uint16_t vendor = 0;  // USB vendor and product ID
  std::uint16_t product = 0;
};

struct OpenDevice {
  int fd = -1;
  InputDeviceInfo info;
};

// A node that has the lock LEDs, or may have them (sysfs could not tell),
// but could not be opened for reading and writing.
struct DeniedDevice {
  InputDeviceInfo info;     // name and IDs from sysfs where it had them
  int error = 0;            // errno of the open: EACCES or EPERM
};

struct DeviceSearch {
  std::vector<OpenDevice> found;     // open, each a candidate for the adapter
  std::vector<DeniedDevice> denied;
  // Set when a named node cannot be used at all (missing, no lock LEDs).
  std::string problem;
};

// path empty: every event node of /dev/input (none at all when the
// directory is missing); else that node alone.
DeviceSearch FindLockDevices(Kernel& kernel, const std::string& path);

// Whether the open node has the Num, Caps and Scroll Lock LEDs and keys.
bool HasLockLedsAndKeys(Kernel& kernel, int fd);
// Its name and IDs, by ioctls.
InputDeviceInfo DescribeDevice(Kernel& kernel, int fd, const std::string& path);

// "1209:5a6e" of the device's IDs, lower-case hexadecimal.
std::string IdsOf(const InputDeviceInfo& info);

}  // namespace varnix
