#include "sim/kernel/simulated_input.h"

#include <linux/input.h>
#include <linux/kd.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace varnix {
namespace {

constexpr const char* kDevPrefix = "/dev/input/";
constexpr const char* kSysPrefix = "/sys/class/input/";

void SetBit(std::vector<std::uint8_t>& bits, unsigned bit) {
  // A bit past the end of the bitmap is dropped. KEY_SCROLLLOCK, 70, lands in byte 8 as bit 6.
  if (bit / 8 < bits.size()) bits[bit / 8] = static_cast<std::uint8_t>(bits[bit / 8] | (1u << (bit % 8)));
}

// Copies a bitmap into an ioctl's buffer as the kernel does: at most size
// bytes, the rest zero; returns the bytes copied.
int CopyBits(const std::vector<std::uint8_t>& bits, void* arg, unsigned size) {
  std::memset(arg, 0, size);
  const unsigned n = std::min<unsigned>(size, static_cast<unsigned>(bits.size()));
  std::memcpy(arg, bits.data(), n);
  return static_cast<int>(n);
}

// A code other than Num or Caps Lock reads as Scroll Lock, so callers must pass one of the three
// lock LEDs.
bool LedOn(const LockState& s, int led) { return led == LED_NUML ? s.num : led == LED_CAPSL ? s.caps : s.scroll; }

}  // namespace

SimulatedInput::SimulatedInput(std::uint32_t start_ms, std::uint32_t ms_per_pump)
    : now_(start_ms), ms_per_pump_(ms_per_pump) {}

int SimulatedInput::AddDevice(const SimDeviceModel& model, SimInputPeer* peer) {
  Device d;
  d.model = model;
  d.peer = peer;
  d.leds = model.leds;
  d.history.push_back(d.leds);
  devices_.push_back(d);
  const int device = static_cast<int>(devices_.size() - 1);
  // The console's keyboard handler opens a keyboard at once, and shows its
  // locks through the LED triggers, on every keyboard. (The tests' pump
  // peers sit on devices without lock LEDs, which are no keyboards here.)
  if (model.lock_leds) ShowConsoleLocksEverywhere();
  // The desktop takes it a little later, and writes its locks.
  if (desktop_ && model.lock_leds) desktop_plugs_.push_back({device, now_ + desktop_->plug_delay_ms});
  return device;
}

// The LED events made here stay in the device's held list and reach its readers with the next
// SYN_REPORT that something else causes.
void SimulatedInput::ShowConsoleLocks(int device) {
  const Device& d = devices_[static_cast<std::size_t>(device)];
  if (!console_ || !d.present || !d.model.lock_leds || d.grab_fd >= 0 || d.foreign_grab) return;
  // Through the LED triggers: one event per LED that changes, no SYN_REPORT.
  SetLed(device, LED_NUML, console_->num);
  SetLed(device, LED_CAPSL, console_->caps);
  SetLed(device, LED_SCROLLL, console_->scroll);
}

void SimulatedInput::ShowConsoleLocksEverywhere() {
  for (std::size_t i = 0; i < devices_.size(); ++i) ShowConsoleLocks(static_cast<int>(i));
}

void SimulatedInput::SetConsoleLocks(const LockState& locks) {
  console_ = locks;
  ShowConsoleLocksEverywhere();
}

void SimulatedInput::SetDesktop(const SimDesktopModel& desktop) {
  desktop_ = desktop;
  for (std::size_t i = 0; i < devices_.size(); ++i) DesktopShows(static_cast<int>(i));
}

void SimulatedInput::DesktopShows(int device) {
  const Device& d = devices_[static_cast<std::size_t>(device)];
  if (!desktop_ || !d.present || !d.model.lock_leds || d.foreign_grab) return;
  DesktopWritesLeds(device, desktop_->locks);
}

SimulatedInput::Device* SimulatedInput::DeviceOf(int fd) {
  auto it = descriptors_.find(fd);
  if (it == descriptors_.end() || it->second.device < 0) return nullptr;
  return &devices_[static_cast<std::size_t>(it->second.device)];
}

// The first fault injected for this kind of call wins. With times 2, the first call leaves 1 and
// the second reaches 0 and removes the entry; with -1 the count is never touched and the fault
// stays. The copy is taken first because erasing destroys the entry.
std::optional<SimFault> SimulatedInput::TakeFault(Device& device, SimFault::Call call) {
  for (auto it = device.faults.begin(); it != device.faults.end(); ++it) {
    if (it->call != call) continue;
    const SimFault fault = *it;
    if (it->times > 0 && --it->times == 0) device.faults.erase(it);
    return fault;
  }
  return std::nullopt;
}

int SimulatedInput::Open(const std::string& path) {
  if (path == "/dev/tty0") return OpenForReading(path);
  if (!input_directory_ || path.rfind(kDevPrefix, 0) != 0) return -ENOENT;
  const std::string node = path.substr(std::strlen(kDevPrefix));
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    const Device& d = devices_[i];
    if (!d.present || d.model.node != node) continue;
    if (!d.model.permitted) return -EACCES;
    const int fd = next_fd_++;
    descriptors_[fd].device = static_cast<int>(i);
    return fd;
  }
  return -ENOENT;
}

std::optional<std::string> SimulatedInput::SysfsText(const std::string& path) const {
  if (path.rfind(kSysPrefix, 0) != 0) return std::nullopt;
  const std::string rest = path.substr(std::strlen(kSysPrefix));
  const std::size_t slash = rest.find('/');
  if (slash == std::string::npos) return std::nullopt;
  // The attribute keeps its leading slash: /sys/class/input/event3/device/name splits into event3
  // and /device/name.
  const std::string node = rest.substr(0, slash), attribute = rest.substr(slash);
  for (const Device& d : devices_) {
    if (!d.present || d.model.node != node) continue;
    char vendor[8], product[8];
    std::snprintf(vendor, sizeof vendor, "%04x\n", d.model.vendor);
    std::snprintf(product, sizeof product, "%04x\n", d.model.product);
    if (attribute == "/device/name") return d.model.name + "\n";
    if (attribute == "/device/id/vendor") return std::string(vendor);
    if (attribute == "/device/id/product") return std::string(product);
    // The mask 7 is bits 0, 1 and 2, the codes of the Num, Caps and Scroll Lock LEDs.
    if (attribute == "/device/capabilities/led") return d.model.lock_leds ? "7\n" : "0\n";
  }
  return std::nullopt;
}

int SimulatedInput::OpenForReading(const std::string& path) {
  if (path == "/dev/tty0") {
    if (!console_openable_) return -EACCES;
    const int fd = next_fd_++;
    descriptors_[fd].device = kConsoleDescriptor;
    return fd;
  }
  const std::optional<std::string> text = SysfsText(path);
  if (!text) return -ENOENT;
  const int fd = next_fd_++;
  descriptors_[fd].queue.assign(text->begin(), text->end());
  return fd;
}

int SimulatedInput::ListDirectory(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  if (path != "/dev/input" || !input_directory_) return -ENOENT;
  names = {"by-id", "by-path", "mice"};
  for (const Device& d : devices_)
    if (d.present) names.push_back(d.model.node);
  return 0;
}

int SimulatedInput::Ioctl(int fd, unsigned long request, void* arg) {
  auto it = descriptors_.find(fd);
  if (it == descriptors_.end()) return -EBADF;
  if (it->second.device == kConsoleDescriptor && request == KDGKBMODE) {
    // A desktop has switched the console's keyboard off; else it is as the
    // console starts.
    *static_cast<int*>(arg) = desktop_ ? K_OFF : K_UNICODE;
    return 0;
  }
  if (it->second.device == kConsoleDescriptor && request == KDGETLED) {
    const LockState shown = console_.value_or(LockState{});
    *static_cast<char*>(arg) =
        static_cast<char>((shown.num ? LED_NUM : 0) | (shown.caps ? LED_CAP : 0) | (shown.scroll ? LED_SCR : 0));
    return 0;
  }
  if (it->second.device < 0) return -ENOTTY;
  Device& d = devices_[static_cast<std::size_t>(it->second.device)];
  if (!d.present) return -ENODEV;

  if (request == EVIOCGRAB) {
    if (arg != nullptr) {
      if (const auto fault = TakeFault(d, SimFault::Call::Grab)) return -fault->error;
      if (d.grab_fd >= 0 || d.foreign_grab) return -EBUSY;
      d.grab_fd = fd;
      ++d.grabs_taken;
      return 0;
    }
    if (d.grab_fd != fd) return -EINVAL;
    if (const auto fault = TakeFault(d, SimFault::Call::Ungrab)) return -fault->error;  // held until closed
    d.grab_fd = -1;
    // The console's keyboard handler starts again on it, and shows its
    // locks again at once, on every keyboard.
    ShowConsoleLocksEverywhere();
    return 0;
  }
  if (request == EVIOCGID) {
    input_id id{};
    id.bustype = BUS_USB;
    id.vendor = d.model.vendor;
    id.product = d.model.product;
    std::memcpy(arg, &id, sizeof id);
    return 0;
  }
  if (_IOC_TYPE(request) != 'E' || _IOC_DIR(request) != _IOC_READ) return -EINVAL;
  const unsigned nr = _IOC_NR(request), size = _IOC_SIZE(request);
  if (nr == _IOC_NR(EVIOCGNAME(0))) {
    std::memset(arg, 0, size);
    const std::size_t n = std::min<std::size_t>(size, d.model.name.size() + 1);
    std::memcpy(arg, d.model.name.c_str(), n);
    return static_cast<int>(n);
  }
  if (nr == _IOC_NR(EVIOCGLED(0))) {
    if (const auto fault = TakeFault(d, SimFault::Call::GetLeds)) return -fault->error;
    std::vector<std::uint8_t> bits((LED_MAX + 8) / 8, 0);
    for (int led : {LED_NUML, LED_CAPSL, LED_SCROLLL})
      if (LedOn(d.leds, led)) SetBit(bits, static_cast<unsigned>(led));
    return CopyBits(bits, arg, size);
  }
  if (nr >= 0x20 && nr < 0x20 + EV_CNT) {  // EVIOCGBIT
    const unsigned type = nr - 0x20;
    std::vector<std::uint8_t> bits((KEY_MAX + 8) / 8, 0);
    if (type == 0) {
      SetBit(bits, EV_SYN);
      SetBit(bits, EV_KEY);
      SetBit(bits, EV_REP);
      if (d.model.lock_leds) SetBit(bits, EV_LED);
    } else if (type == EV_KEY) {
      for (unsigned k = KEY_ESC; k <= KEY_KPDOT; ++k)
        if (d.model.lock_keys || (k != KEY_NUMLOCK && k != KEY_CAPSLOCK && k != KEY_SCROLLLOCK)) SetBit(bits, k);
    } else if (type == EV_LED && d.model.lock_leds) {
      for (int led : {LED_NUML, LED_CAPSL, LED_SCROLLL}) SetBit(bits, static_cast<unsigned>(led));
    }
    return CopyBits(bits, arg, size);
  }
  return -EINVAL;
}

long SimulatedInput::Read(int fd, void* buffer, std::size_t size) {
  auto it = descriptors_.find(fd);
  if (it == descriptors_.end()) return -EBADF;
  Descriptor& desc = it->second;
  std::size_t n;
  if (desc.device < 0) {
    // A plain file may be read in pieces of any size, whereas a device gives whole records only.
    n = std::min(size, desc.queue.size());
  } else {
    Device& d = devices_[static_cast<std::size_t>(desc.device)];
    if (!d.present) return -ENODEV;
    if (const auto fault = TakeFault(d, SimFault::Call::Read)) return -fault->error;
    if (size < sizeof(input_event)) return -EINVAL;
    // Rounds the buffer down to whole records: with 24-byte records, 100 bytes take at most 96.
    // The queue holds whole records only, since Deliver appends and this call removes nothing
    // smaller.
    n = std::min(size / sizeof(input_event) * sizeof(input_event), desc.queue.size());
    if (n == 0) return -EAGAIN;
  }
  std::copy(desc.queue.begin(), desc.queue.begin() + static_cast<std::ptrdiff_t>(n), static_cast<std::uint8_t*>(buffer));
  desc.queue.erase(desc.queue.begin(), desc.queue.begin() + static_cast<std::ptrdiff_t>(n));
  return static_cast<long>(n);
}

void SimulatedInput::Deliver(int device, const SimInputEvent& ev) {
  // The record's time stays zero, so readers cannot tell from it when an event happened on the
  // virtual clock.
  input_event e{};
  e.type = ev.type;
  e.code = ev.code;
  e.value = ev.value;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&e);
  const Device& d = devices_[static_cast<std::size_t>(device)];
  for (auto& [fd, desc] : descriptors_) {
    if (desc.device != device) continue;
    // A grabbed device's events go to its grabber alone; a foreign grab
    // takes them all away.
    if (d.foreign_grab || (d.grab_fd >= 0 && d.grab_fd != fd)) continue;
    desc.queue.insert(desc.queue.end(), bytes, bytes + sizeof e);
  }
}

void SimulatedInput::Emit(int device, std::uint16_t type, std::uint16_t code, std::int32_t value) {
  Device& d = devices_[static_cast<std::size_t>(device)];
  d.held.push_back({type, code, value});
  if (type != EV_SYN || code != SYN_REPORT) return;
  std::vector<SimInputEvent> packet;
  packet.swap(d.held);
  if (packet.size() < 2) return;  // a SYN_REPORT alone passes nothing on
  for (const SimInputEvent& e : packet) Deliver(device, e);
  // Only the grabbing reader gets a grabbed keyboard's keys.
  if (d.grab_fd >= 0 || d.foreign_grab) return;
  TakeLockKeys(packet);
}

void SimulatedInput::TakeLockKeys(const std::vector<SimInputEvent>& packet) {
  // The desktop, where there is one, reads every keyboard; else the
  // console's keyboard handler does. A lock key's press toggles the lock,
  // which each shows on every keyboard.
  LockState* locks = desktop_ ? &desktop_->locks : console_ ? &*console_ : nullptr;
  if (locks == nullptr) return;
  bool toggled = false;
  for (const SimInputEvent& e : packet) {
    if (e.type != EV_KEY || e.value != 1) continue;
    bool* lock = e.code == KEY_NUMLOCK    ? &locks->num
                 : e.code == KEY_CAPSLOCK ? &locks->caps
                 : e.code == KEY_SCROLLLOCK ? &locks->scroll
                                            : nullptr;
    if (lock) {
      *lock = !*lock;
      toggled = true;
    }
  }
  if (!toggled) return;
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    if (desktop_) {
      DesktopShows(static_cast<int>(i));
    } else {
      ShowConsoleLocks(static_cast<int>(i));
    }
  }
}

// An unchanged LED makes no event and leaves nothing pending. A change is only flagged, not
// queued: Num Lock switched on and off before the clock moves still sets the flag, and the device
// then gets one state, equal to the one it had.
bool SimulatedInput::SetLed(int device, int led, bool on) {
  Device& d = devices_[static_cast<std::size_t>(device)];
  bool& lock = led == LED_NUML ? d.leds.num : led == LED_CAPSL ? d.leds.caps : d.leds.scroll;
  if (lock == on) return false;  // the kernel passes on changes only
  lock = on;
  d.output_pending = true;
  Emit(device, EV_LED, static_cast<std::uint16_t>(led), on ? 1 : 0);
  return true;
}

long SimulatedInput::Write(int fd, const void* buffer, std::size_t size) {
  auto it = descriptors_.find(fd);
  if (it == descriptors_.end()) return -EBADF;
  if (it->second.device < 0) return -EBADF;
  const int device = it->second.device;
  if (!devices_[static_cast<std::size_t>(device)].present) return -ENODEV;
  if (size % sizeof(input_event) != 0) return -EINVAL;
  // A fault with error 0 shortens the write: three records with short_events 1 apply the first one
  // only and return the size of one record.
  if (const auto fault = TakeFault(devices_[static_cast<std::size_t>(device)], SimFault::Call::Write)) {
    if (fault->error != 0) return -fault->error;
    size = std::min(size, fault->short_events * sizeof(input_event));
  }
  const auto* events = static_cast<const input_event*>(buffer);
  for (std::size_t i = 0; i < size / sizeof(input_event); ++i) {
    const input_event& e = events[i];
    // Other event types, and LEDs the model lacks, are skipped yet still count as written. The
    // grab is not consulted, so a descriptor can set LEDs while another one holds it.
    if (e.type == EV_LED && e.code <= LED_SCROLLL && devices_[static_cast<std::size_t>(device)].model.lock_leds)
      SetLed(device, e.code, e.value != 0);
    else if (e.type == EV_SYN && e.code == SYN_REPORT)
      Emit(device, EV_SYN, SYN_REPORT, 0);
  }
  return static_cast<long>(size);
}

// The closing report also releases LED events that the console left held on this device.
void SimulatedInput::DesktopWritesLeds(int device, const LockState& leds) {
  SetLed(device, LED_NUML, leds.num);
  SetLed(device, LED_CAPSL, leds.caps);
  SetLed(device, LED_SCROLLL, leds.scroll);
  Emit(device, EV_SYN, SYN_REPORT, 0);
}

void SimulatedInput::PressKey(int device, std::uint16_t code) {
  if (!devices_[static_cast<std::size_t>(device)].present) return;
  // Press and release go out as two packets. If the press toggles a console lock, the resulting
  // LED event on this device is held and travels in the release's packet.
  Emit(device, EV_KEY, code, 1);
  Emit(device, EV_SYN, SYN_REPORT, 0);
  Emit(device, EV_KEY, code, 0);
  Emit(device, EV_SYN, SYN_REPORT, 0);
}

void SimulatedInput::HoldKey(int device, std::uint16_t code) {
  Device& d = devices_.at(static_cast<std::size_t>(device));
  if (!d.present) return;
  Emit(device, EV_KEY, code, 1);
  Emit(device, EV_SYN, SYN_REPORT, 0);
  // One key at a time is remembered per device. Holding a second one replaces the first, whose
  // ReleaseKey then does nothing.
  d.held_key = code;
  d.next_repeat = now_ + 250;
}

void SimulatedInput::ReleaseKey(int device, std::uint16_t code) {
  Device& d = devices_.at(static_cast<std::size_t>(device));
  if (!d.present || d.held_key != code) return;
  d.held_key = -1;
  Emit(device, EV_KEY, code, 0);
  Emit(device, EV_SYN, SYN_REPORT, 0);
}

// The entry stays in the table, marked as gone, and its descriptors stay open until closed. Read
// checks presence first, so events still queued on them can no longer be fetched. Clearing the
// pending output and the held key ends the device's own work.
void SimulatedInput::Unplug(int device) {
  Device& d = devices_.at(static_cast<std::size_t>(device));
  d.present = false;
  d.grab_fd = -1;
  d.output_pending = false;
  d.held.clear();
  d.held_key = -1;
}

// Counts descriptors not yet closed, including those of an unplugged device.
unsigned SimulatedInput::open_descriptors(int device) const {
  unsigned n = 0;
  for (const auto& [fd, desc] : descriptors_) n += desc.device == device ? 1u : 0u;
  return n;
}

void SimulatedInput::Close(int fd) {
  auto it = descriptors_.find(fd);
  if (it == descriptors_.end()) return;
  if (it->second.device >= 0) {
    Device& d = devices_[static_cast<std::size_t>(it->second.device)];
    // Copied because the erase below invalidates the iterator. The Device reference stays good, as
    // it points into another container.
    const int device = it->second.device;
    descriptors_.erase(it);
    if (d.grab_fd == fd) {  // closing lets go of the grab
      d.grab_fd = -1;
      ShowConsoleLocks(device);
    }
    return;
  }
  descriptors_.erase(it);
}

void SimulatedInput::RunPeers() {
  // The desktop's writes after a plug-in that have come due.
  for (auto it = desktop_plugs_.begin(); it != desktop_plugs_.end();) {
    if (static_cast<std::int32_t>(now_ - it->second) < 0) {
      ++it;
      continue;
    }
    const int plugged = it->first;
    it = desktop_plugs_.erase(it);
    if (!desktop_) continue;
    if (desktop_->writes_every_keyboard_at_plug) {
      for (std::size_t i = 0; i < devices_.size(); ++i) DesktopShows(static_cast<int>(i));
    } else {
      DesktopShows(plugged);
    }
  }
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    Device& d = devices_[i];
    if (!d.present) continue;
    if (d.output_pending) {  // the HID work queue sends the LEDs as they are now
      d.output_pending = false;
      d.history.push_back(d.leds);
      if (d.peer) d.peer->OnLeds(*this, d.leds, now_);
    }
    while (d.held_key >= 0 && static_cast<std::int32_t>(now_ - d.next_repeat) >= 0) {
      Emit(static_cast<int>(i), EV_KEY, static_cast<std::uint16_t>(d.held_key), 2);
      Emit(static_cast<int>(i), EV_SYN, SYN_REPORT, 0);
      d.next_repeat += 33;
    }
  }
  for (Device& d : devices_)
    if (d.present && d.peer) d.peer->OnTime(*this, now_);
}

void SimulatedInput::AdvanceTo(std::uint32_t now_ms) {
  // The signed difference keeps the order right when the 32-bit clock wraps: from 0xFFFFFFF0 to
  // 0x10 counts as 32 ms forward. A time that is not later leaves the clock alone, but the peers
  // still run.
  if (static_cast<std::int32_t>(now_ms - now_) > 0) now_ = now_ms;
  RunPeers();
}

// Covers the peers' deadlines only, not pending LEDs or key repeats, and may return a moment that
// has already passed.
std::optional<std::uint32_t> SimulatedInput::NextPeerDeadline() const {
  std::optional<std::uint32_t> next;
  for (const Device& d : devices_) {
    if (!d.present || !d.peer) continue;
    if (auto due = d.peer->NextDeadline())
      if (!next || static_cast<std::int32_t>(*due - *next) < 0) next = due;
  }
  return next;
}

void SimulatedInput::Pump() {
  now_ += ms_per_pump_;
  // LEDs and repeats skipped on the other branch are not dropped: they stay pending until RunPeers
  // next runs, from a sleeping Poll for instance.
  if (ms_per_pump_ > 0 && !starved_) {
    RunPeers();
  } else {
    // No time passes, or the work queue was not given the processor while
    // it did: the devices get nothing, but the peers may act.
    for (Device& d : devices_)
      if (d.present && d.peer) d.peer->OnTime(*this, now_);
  }
}

int SimulatedInput::Poll(std::span<KernelPollFd> fds, int timeout_ms) {
  const std::uint32_t end = now_ + static_cast<std::uint32_t>(std::max(timeout_ms, 0));
  bool slept = false;
  for (;;) {
    int ready = 0;
    for (KernelPollFd& p : fds) {
      p.revents = 0;
      auto it = descriptors_.find(p.fd);
      if (it == descriptors_.end()) {
        p.revents = POLLNVAL;
      } else if (it->second.device >= 0 && !devices_[static_cast<std::size_t>(it->second.device)].present) {
        p.revents = POLLERR | POLLHUP;
      } else if (!it->second.queue.empty()) {
        p.revents = static_cast<short>(p.events & POLLIN);
      }
      ready += p.revents != 0 ? 1 : 0;
    }
    if (ready > 0 || static_cast<std::int32_t>(now_ - end) >= 0) {
      if (slept) ++sleeping_polls_;
      return ready;
    }
    // Sleep until the end, or until a device has something to do.
    std::uint32_t next = end;
    auto sooner = [&](std::uint32_t at) {
      if (static_cast<std::int32_t>(at - now_) <= 0) at = now_ + 1;
      if (static_cast<std::int32_t>(at - next) < 0) next = at;
    };
    for (const auto& plug : desktop_plugs_) sooner(plug.second);
    for (const Device& d : devices_) {
      if (!d.present) continue;
      if (d.output_pending) sooner(now_ + 1);  // the work queue runs at once
      if (d.held_key >= 0) sooner(d.next_repeat);
      if (!d.peer) continue;
      if (auto due = d.peer->NextDeadline()) {
        std::uint32_t at = static_cast<std::int32_t>(*due - now_) > 0 ? *due : now_ + 1;
        if (static_cast<std::int32_t>(at - next) < 0) next = at;
      }
    }
    now_ = next;
    slept = true;
    RunPeers();
  }
}

}  // namespace varnix
