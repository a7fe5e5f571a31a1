#include "emulators/linux/uhid_keyboard.h"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varnix {
namespace {

constexpr const char* kUhidPath = "/dev/uhid";

// The standard USB boot keyboard: its input report and the output report of three LEDs.
constexpr std::uint8_t kReportDescriptor[] = {
    0x05, 0x01,  // Usage Page (Generic Desktop)
    0x09, 0x06,  // Usage (Keyboard)
    0xa1, 0x01,  // Collection (Application)
    0x05, 0x07,  //   Usage Page (Keyboard/Keypad)
    0x19, 0xe0,  //   Usage Minimum (Left Control)
    0x29, 0xe7,  //   Usage Maximum (Right GUI)
    0x15, 0x00,  //   Logical Minimum (0)
    0x25, 0x01,  //   Logical Maximum (1)
    0x75, 0x01,  //   Report Size (1)
    0x95, 0x08,  //   Report Count (8)
    0x81, 0x02,  //   Input (Data, Variable, Absolute): the modifiers
    0x95, 0x01,  //   Report Count (1)
    0x75, 0x08,  //   Report Size (8)
    0x81, 0x01,  //   Input (Constant): reserved
    0x95, 0x03,  //   Report Count (3)
    0x75, 0x01,  //   Report Size (1)
    0x05, 0x08,  //   Usage Page (LEDs)
    0x19, 0x01,  //   Usage Minimum (Num Lock)
    0x29, 0x03,  //   Usage Maximum (Scroll Lock)
    0x91, 0x02,  //   Output (Data, Variable, Absolute): the LEDs
    0x95, 0x01,  //   Report Count (1)
    0x75, 0x05,  //   Report Size (5)
    0x91, 0x01,  //   Output (Constant): padding
    0x95, 0x06,  //   Report Count (6)
    0x75, 0x08,  //   Report Size (8)
    0x15, 0x00,  //   Logical Minimum (0)
    0x25, 0x65,  //   Logical Maximum (101)
    0x05, 0x07,  //   Usage Page (Keyboard/Keypad)
    0x19, 0x00,  //   Usage Minimum (0)
    0x29, 0x65,  //   Usage Maximum (101)
    0x81, 0x00,  //   Input (Data, Array): the keys down
    0xc0,        // End Collection
};
constexpr std::size_t kInputReportSize = kBootKeyboardReportSize;

// The output report's byte: bit 0 Num Lock, bit 1 Caps Lock, bit 2 Scroll Lock.
LockState LedsOf(std::uint8_t bits) { return {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0}; }

}  // namespace

std::span<const std::uint8_t> BootKeyboardReportDescriptor() { return kReportDescriptor; }

std::unique_ptr<UhidKeyboard> UhidKeyboard::Create(const UhidIdentity& identity, std::string& error) {
  const int fd = ::open(kUhidPath, O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT)
      error = std::string(kUhidPath) + " is missing: this kernel has no uhid (modprobe uhid)";
    else if (e == EACCES || e == EPERM)
      error = std::string("cannot open ") + kUhidPath + ": " + std::strerror(e) +
              " (it takes root, or read and write access to " + kUhidPath + ")";
    else
      error = std::string("cannot open ") + kUhidPath + ": " + std::strerror(e);
    return nullptr;
  }
  std::unique_ptr<UhidKeyboard> keyboard(new UhidKeyboard(fd));
  uhid_event ev{};
  ev.type = UHID_CREATE2;
  std::strncpy(reinterpret_cast<char*>(ev.u.create2.name), identity.name.c_str(), sizeof ev.u.create2.name - 1);
  std::memcpy(ev.u.create2.rd_data, kReportDescriptor, sizeof kReportDescriptor);
  ev.u.create2.rd_size = sizeof kReportDescriptor;
  ev.u.create2.bus = BUS_USB;
  ev.u.create2.vendor = identity.vendor;
  ev.u.create2.product = identity.product;
  if (!keyboard->Send(&ev, sizeof ev, error)) {
    error = "the kernel refused the HID device: " + error;
    return nullptr;
  }
  return keyboard;
}

UhidKeyboard::~UhidKeyboard() {
  if (fd_ < 0) return;
  uhid_event ev{};
  ev.type = UHID_DESTROY;
  [[maybe_unused]] const ssize_t n = ::write(fd_, &ev, sizeof ev);
  ::close(fd_);  // closing destroys it as well
}

bool UhidKeyboard::Send(const void* event, std::size_t size, std::string& error) {
  for (;;) {
    const ssize_t n = ::write(fd_, event, size);
    if (n == static_cast<ssize_t>(size)) return true;
    if (n < 0 && errno == EINTR) continue;
    error = n < 0 ? std::strerror(errno) : "short write";
    return false;
  }
}

bool UhidKeyboard::Report(std::uint8_t usage, std::string& error, std::uint8_t modifiers) {
  uhid_event ev{};
  ev.type = UHID_INPUT2;
  ev.u.input2.size = kInputReportSize;
  ev.u.input2.data[0] = modifiers;
  ev.u.input2.data[2] = usage;  // the first key slot
  return Send(&ev, sizeof ev.type + sizeof ev.u.input2.size + kInputReportSize, error);
}

bool UhidKeyboard::Tap(std::uint8_t usage, std::string& error) {
  return Report(usage, error) && Report(0, error);
}

UhidKeyboard::Message UhidKeyboard::Service(std::string& error) {
  uhid_event ev{};
  const ssize_t n = ::read(fd_, &ev, sizeof ev);
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return Message::None;
    error = std::string("the HID device is lost: ") + std::strerror(errno);
    return Message::Gone;
  }
  if (n < static_cast<ssize_t>(sizeof ev.type)) return Message::None;
  switch (ev.type) {
    case UHID_START: started_ = true; return Message::Other;
    case UHID_STOP: started_ = false; return Message::Other;
    case UHID_OPEN: opened_ = true; return Message::Other;
    case UHID_CLOSE: opened_ = false; return Message::Other;
    case UHID_OUTPUT:
      // hid-input sends the LEDs as an output report of one byte.
      if (ev.u.output.rtype != UHID_OUTPUT_REPORT || ev.u.output.size < 1) return Message::Other;
      leds_ = LedsOf(ev.u.output.data[0]);
      return Message::Leds;
    case UHID_SET_REPORT: {
      // Some drivers send the LEDs as a SET_REPORT request instead.
      uhid_event reply{};
      reply.type = UHID_SET_REPORT_REPLY;
      reply.u.set_report_reply.id = ev.u.set_report.id;
      const bool leds = ev.u.set_report.rtype == UHID_OUTPUT_REPORT && ev.u.set_report.size >= 1;
      reply.u.set_report_reply.err = leds ? 0 : EIO;
      if (leds) leds_ = LedsOf(ev.u.set_report.data[0]);
      if (!Send(&reply, sizeof reply, error)) return Message::Gone;
      return leds ? Message::Leds : Message::Other;
    }
    case UHID_GET_REPORT: {
      // No report is kept to be asked for: the request fails.
      uhid_event reply{};
      reply.type = UHID_GET_REPORT_REPLY;
      reply.u.get_report_reply.id = ev.u.get_report.id;
      reply.u.get_report_reply.err = EIO;
      if (!Send(&reply, sizeof reply, error)) return Message::Gone;
      return Message::Other;
    }
    default: return Message::Other;
  }
}

}  // namespace varnix
