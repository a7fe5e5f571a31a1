#include "emulators/linux/usb_gadget.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "emulators/linux/uhid_keyboard.h"

namespace varnix {
namespace {

constexpr const char* kConfigfs = "/sys/kernel/config";
constexpr const char* kGadgets = "/sys/kernel/config/usb_gadget";
// How long the host may leave a key report untaken (its polls come every
// 1 or 10 ms) before the gadget counts as no longer driven.
constexpr int kHostTakesMs = 3000;
// How long the device node may take to appear once the gadget is bound.
constexpr auto kNodeWait = std::chrono::seconds(5);

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool Contains(const std::string& file, const std::string& word) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (line.find(word) != std::string::npos) return true;
  return false;
}

// Why the gadget configfs is not there, in the words of what to do.
std::string MissingGadgetConfigfs() {
  if (!Contains("/proc/filesystems", "configfs"))
    return "the kernel has no configfs (modprobe configfs), which USB gadgets are made through";
  std::ifstream mounts("/proc/mounts");
  std::string device, point, type;
  bool mounted = false;
  while (mounts >> device >> point >> type) {
    if (point == kConfigfs && type == "configfs") mounted = true;
    mounts.ignore(4096, '\n');
  }
  if (!mounted)
    return std::string("configfs is not mounted at ") + kConfigfs + " (mount -t configfs none " + kConfigfs + ")";
  return std::string(kGadgets) + " is missing: the kernel has no USB gadget configfs (modprobe libcomposite)";
}

std::string Refusal(int e) {
  if (e == EACCES || e == EPERM) return std::string(std::strerror(e)) + " (it takes root)";
  return std::strerror(e);
}

std::string Hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", value);
  return text;
}

}  // namespace

std::chrono::microseconds PollInterval(UsbSpeed speed) {
  return speed == UsbSpeed::Full ? std::chrono::microseconds(10000) : std::chrono::microseconds(1000);
}

UsbGadget::UsbGadget(UsbSpeed speed)
    : origin_(std::chrono::steady_clock::now()),
      interval_(PollInterval(speed)),
      last_in_(origin_ - interval_),
      last_out_(origin_ - interval_) {}

void UsbGadget::WaitForPoll(std::chrono::steady_clock::time_point& last) {
  const auto now = std::chrono::steady_clock::now();
  auto at = std::max(now, last + interval_);
  // The polls keep their own schedule: the first at or after that moment.
  const auto into = (at - origin_) % interval_;
  if (into.count() != 0) at += interval_ - into;
  std::this_thread::sleep_until(at);
  last = at;
}

std::unique_ptr<UsbGadget> UsbGadget::Create(const UsbGadgetIdentity& identity, std::string& error) {
  std::unique_ptr<UsbGadget> gadget(new UsbGadget(identity.speed));
  if (!gadget->Make(identity, error)) return nullptr;  // the destructor removes what was made
  return gadget;
}

bool UsbGadget::MakeDir(const std::string& path, std::string& error) {
  if (::mkdir(path.c_str(), 0755) != 0) {
    const int e = errno;
    error = "cannot make " + path + ": " + Refusal(e);
    return false;
  }
  made_.push_back(path);
  return true;
}

bool UsbGadget::Write(const std::string& path, const std::string& text, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ssize_t n = -1;
  int e = 0;
  if (fd >= 0) {
    n = ::write(fd, text.data(), text.size());
    e = errno;
    ::close(fd);
  } else {
    e = errno;
  }
  if (n == static_cast<ssize_t>(text.size())) return true;
  error = "cannot write " + path + ": " + (n >= 0 ? std::string("short write") : Refusal(e));
  errno = n >= 0 ? EIO : e;
  return false;
}

bool UsbGadget::Make(const UsbGadgetIdentity& identity, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_directory(kGadgets, ec)) {
    error = MissingGadgetConfigfs();
    return false;
  }
  const std::string& controller = identity.controller;
  if (!std::filesystem::exists("/sys/class/udc/" + controller, ec)) {
    error = "there is no dummy USB controller (" + controller +
            "): the kernel's dummy_hcd is not loaded (modprobe dummy_hcd)";
    return false;
  }
  path_ = std::string(kGadgets) + "/varnix-" + std::to_string(::getpid());
  const std::string function = path_ + "/functions/hid.adapter";
  const std::string config = path_ + "/configs/c.1";
  if (!MakeDir(path_, error)) return false;
  if (!Write(path_ + "/idVendor", Hex(identity.vendor), error) ||
      !Write(path_ + "/idProduct", Hex(identity.product_id), error) ||
      !Write(path_ + "/bcdUSB", "0x0200", error) ||
      !Write(path_ + "/max_speed", identity.speed == UsbSpeed::Full ? "full-speed" : "high-speed", error))
    return false;
  if (!MakeDir(path_ + "/strings/0x409", error) ||
      !Write(path_ + "/strings/0x409/manufacturer", identity.manufacturer, error) ||
      !Write(path_ + "/strings/0x409/product", identity.product, error) ||
      !Write(path_ + "/strings/0x409/serialnumber", std::to_string(::getpid()), error))
    return false;
  if (::mkdir(function.c_str(), 0755) != 0) {
    const int e = errno;
    error = e == ENOENT ? "the kernel has no USB HID gadget function (modprobe usb_f_hid)"
                        : "cannot make " + function + ": " + Refusal(e);
    return false;
  }
  made_.push_back(function);
  // A boot keyboard (subclass 1, protocol 1) of 8-byte reports.
  const auto descriptor = BootKeyboardReportDescriptor();
  if (!Write(function + "/protocol", "1", error) || !Write(function + "/subclass", "1", error) ||
      !Write(function + "/report_length", std::to_string(kBootKeyboardReportSize), error) ||
      !Write(function + "/report_desc", std::string(descriptor.begin(), descriptor.end()), error))
    return false;
  if (!MakeDir(config, error) || !MakeDir(config + "/strings/0x409", error) ||
      !Write(config + "/strings/0x409/configuration", "Keyboard", error) ||
      !Write(config + "/MaxPower", "100", error))
    return false;
  const std::string link = config + "/hid.adapter";
  if (::symlink(function.c_str(), link.c_str()) != 0) {
    error = "cannot link the HID function into the configuration: " + Refusal(errno);
    return false;
  }
  made_.push_back(link);
  if (!Write(path_ + "/UDC", controller, error)) {
    if (errno == EBUSY) error = controller + " is taken by another USB gadget";
    return false;
  }
  bound_ = true;

  // The function's character device, named by its number.
  const std::string number = FirstLine(function + "/dev");
  const auto end = std::chrono::steady_clock::now() + kNodeWait;
  for (;;) {
    std::ifstream uevent("/sys/dev/char/" + number + "/uevent");
    std::string line;
    while (std::getline(uevent, line))
      if (line.rfind("DEVNAME=", 0) == 0) node_ = "/dev/" + line.substr(8);
    if (!node_.empty() && std::filesystem::exists(node_, ec)) break;
    if (std::chrono::steady_clock::now() > end) {
      error = "the HID function's device node (" + (node_.empty() ? "char " + number : node_) + ") did not appear";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  fd_ = ::open(node_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    error = "cannot open " + node_ + ": " + Refusal(errno);
    return false;
  }
  return true;
}

UsbGadget::~UsbGadget() {
  if (fd_ >= 0) ::close(fd_);
  std::string ignored;
  if (bound_) Write(path_ + "/UDC", "\n", ignored);
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    struct stat st{};
    if (::lstat(it->c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      ::unlink(it->c_str());
    else
      ::rmdir(it->c_str());
  }
}

bool UsbGadget::Bound() const { return !FirstLine(path_ + "/UDC").empty(); }

bool UsbGadget::Report(std::uint8_t usage, std::string& error, std::uint8_t modifiers) {
  std::uint8_t report[kBootKeyboardReportSize] = {};
  report[0] = modifiers;
  report[2] = usage;  // the first key slot
  WaitForPoll(last_in_);
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const ssize_t n = ::write(fd_, report, sizeof report);
    if (n == static_cast<ssize_t>(sizeof report)) return true;
    if (n >= 0) {
      error = "short write to " + node_;
      return false;
    }
    if (errno != EAGAIN && errno != EINTR) {
      error = "cannot write to " + node_ + ": " + std::strerror(errno);
      return false;
    }
    // The report before is still waiting for the host's poll.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (spent.count() >= kHostTakesMs) {
      error = "the USB host took no key report for " + std::to_string(kHostTakesMs) + " ms";
      return false;
    }
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, 100) < 0 && errno == EINTR) {
      error = "interrupted";
      return false;
    }
  }
}

bool UsbGadget::Tap(std::uint8_t usage, std::string& error) { return Report(usage, error) && Report(0, error); }

UsbGadget::Message UsbGadget::Service(std::string& error) {
  std::uint8_t data[64];
  const ssize_t n = ::read(fd_, data, sizeof data);
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return Message::None;
    error = "cannot read " + node_ + ": " + std::strerror(errno);
    return Message::Gone;
  }
  if (n < 1) return Message::None;
  WaitForPoll(last_out_);
  // The LED output report: bit 0 Num Lock, bit 1 Caps Lock, bit 2 Scroll Lock.
  leds_ = {(data[0] & 1) != 0, (data[0] & 2) != 0, (data[0] & 4) != 0};
  return Message::Leds;
}

}  // namespace varnix
