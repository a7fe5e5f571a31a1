#include "link/device/device_search.h"

#include <linux/input.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace varnix {
namespace {

constexpr std::size_t kBitsPerLong = sizeof(unsigned long) * 8;

bool TestBit(const std::vector<unsigned long>& bits, unsigned bit) {
  const std::size_t word = bit / kBitsPerLong;
  return word < bits.size() && ((bits[word] >> (bit % kBitsPerLong)) & 1UL) != 0;
}

// EVIOCGBIT of one event type (0: the types themselves), enough for max_bit.
std::vector<unsigned long> Bits(Kernel& kernel, int fd, unsigned type, unsigned max_bit) {
  std::vector<unsigned long> bits(max_bit / kBitsPerLong + 1, 0);
  const unsigned long size = bits.size() * sizeof(unsigned long);
  if (kernel.Ioctl(fd, EVIOCGBIT(type, size), bits.data()) < 0) std::fill(bits.begin(), bits.end(), 0);
  return bits;
}

bool IsEventNode(const std::string& name) {
  if (name.rfind("event", 0) != 0 || name.size() == 5) return false;
  return std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The number of an event node, for sorting event2 before event10.
unsigned long NodeNumber(const std::string& name) { return std::strtoul(name.c_str() + 5, nullptr, 10); }

// One line of a sysfs attribute, without its newline; empty when unreadable.
std::string ReadAttribute(Kernel& kernel, const std::string& path) {
  const int fd = kernel.OpenForReading(path);
  if (fd < 0) return {};
  char buffer[256];
  const long n = kernel.Read(fd, buffer, sizeof buffer - 1);
  kernel.Close(fd);
  if (n <= 0) return {};
  std::string text(buffer, static_cast<std::size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// What sysfs says of an event node this process may not open. false when
// sysfs says that it lacks the lock LEDs (not a keyboard: not worth naming).
bool DescribeFromSysfs(Kernel& kernel, const std::string& node, InputDeviceInfo& info) {
  const std::string base = "/sys/class/input/" + node.substr(node.rfind('/') + 1) + "/device/";
  const std::string leds = ReadAttribute(kernel, base + "capabilities/led");
  if (!leds.empty()) {
    // A bitmap in hexadecimal words, highest first; the lock LEDs are bits 0 to 2.
    const std::size_t last = leds.find_last_of(' ');
    const std::string low = last == std::string::npos ? leds : leds.substr(last + 1);
    const unsigned long value = std::strtoul(low.c_str(), nullptr, 16);
    const unsigned long wanted = (1UL << LED_NUML) | (1UL << LED_CAPSL) | (1UL << LED_SCROLLL);
    if ((value & wanted) != wanted) return false;
  }
  info.name = ReadAttribute(kernel, base + "name");
  info.vendor = static_cast<std::uint16_t>(std::strtoul(ReadAttribute(kernel, base + "id/vendor").c_str(), nullptr, 16));
  info.product = static_cast<std::uint16_t>(std::strtoul(ReadAttribute(kernel, base + "id/product").c_str(), nullptr, 16));
  return true;
}

// Opens one node; keeps it in found when it has the lock LEDs and keys.
// Returns the errno of a failed open, 0 otherwise.
int Consider(Kernel& kernel, const std::string& path, DeviceSearch& search, bool& lacks_locks) {
  lacks_locks = false;
  const int fd = kernel.Open(path);
  if (fd < 0) {
    if (fd == -EACCES || fd == -EPERM) {
      DeniedDevice denied;
      denied.info.path = path;
      denied.error = -fd;
      if (DescribeFromSysfs(kernel, path, denied.info)) search.denied.push_back(denied);
    }
    return -fd;
  }
  if (!HasLockLedsAndKeys(kernel, fd)) {
    kernel.Close(fd);
    lacks_locks = true;
    return 0;
  }
  search.found.push_back({fd, DescribeDevice(kernel, fd, path)});
  return 0;
}

}  // namespace

bool HasLockLedsAndKeys(Kernel& kernel, int fd) {
  const auto types = Bits(kernel, fd, 0, EV_MAX);
  if (!TestBit(types, EV_KEY) || !TestBit(types, EV_LED)) return false;
  const auto leds = Bits(kernel, fd, EV_LED, LED_MAX);
  const auto keys = Bits(kernel, fd, EV_KEY, KEY_MAX);
  return TestBit(leds, LED_NUML) && TestBit(leds, LED_CAPSL) && TestBit(leds, LED_SCROLLL) &&
         TestBit(keys, KEY_NUMLOCK) && TestBit(keys, KEY_CAPSLOCK) && TestBit(keys, KEY_SCROLLLOCK);
}

InputDeviceInfo DescribeDevice(Kernel& kernel, int fd, const std::string& path) {
  InputDeviceInfo info;
  info.path = path;
  char name[256] = {};
  if (kernel.Ioctl(fd, EVIOCGNAME(sizeof name - 1), name) >= 0) info.name = name;
  input_id id{};
  if (kernel.Ioctl(fd, EVIOCGID, &id) >= 0) {
    info.vendor = id.vendor;
    info.product = id.product;
  }
  return info;
}

std::string IdsOf(const InputDeviceInfo& info) {
  char text[16];
  std::snprintf(text, sizeof text, "%04x:%04x", info.vendor, info.product);
  return text;
}

DeviceSearch FindLockDevices(Kernel& kernel, const std::string& path) {
  DeviceSearch search;
  bool lacks_locks = false;
  if (!path.empty()) {
    const int error = Consider(kernel, path, search, lacks_locks);
    if (lacks_locks)
      search.problem = path + " has no Num, Caps and Scroll Lock lights and keys: it is not the adapter";
    else if (error != 0 && error != EACCES && error != EPERM)
      search.problem = "cannot open " + path + ": " + std::strerror(error);
    else if (error != 0 && search.denied.empty())
      search.denied.push_back({{path, {}, 0, 0}, error});
    return search;
  }
  std::vector<std::string> names;
  if (kernel.ListDirectory(kInputDirectory, names) < 0) return search;  // no /dev/input: no device
  names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return !IsEventNode(n); }),
              names.end());
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return NodeNumber(a) < NodeNumber(b); });
  for (const std::string& name : names) Consider(kernel, std::string(kInputDirectory) + "/" + name, search, lacks_locks);
  return search;
}

}  // namespace varnix
