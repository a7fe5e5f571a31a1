#include "link/device/device_key_source.h"

#include <linux/input.h>

#include <poll.h>

#include <cerrno>
#include <cstring>

#include "link/evdev/hid_key_codes.h"

namespace varnix {
namespace {

KeysFault FaultOf(long result) { return result == -ENODEV ? KeysFault::DeviceLost : KeysFault::DeviceError; }

std::string ErrorText(long result) { return std::strerror(static_cast<int>(-result)); }

}  // namespace

DeviceKeySource::DeviceKeySource(Kernel& kernel, std::string adapter_path)
    : kernel_(kernel), adapter_path_(std::move(adapter_path)) {}

DeviceKeySource::~DeviceKeySource() { Stop(); }

bool DeviceKeySource::Start() {
  Stop();
  failure_.reset();
  DeviceSearch search = FindLockDevices(kernel_, adapter_path_);
  if (search.found.empty()) {
    const std::string what = !search.problem.empty() ? search.problem
                             : !search.denied.empty() ? "no access to " + search.denied.front().info.path
                                                      : "no input device with the lock keys is there";
    failure_ = KeysFailure{KeysFault::DeviceLost, what};
    return false;
  }
  for (OpenDevice& found : search.found) devices_.push_back({found.fd, found.info, false});
  if (!adapter_path_.empty()) {
    Device& adapter = devices_.front();
    const int grab = kernel_.Ioctl(adapter.fd, EVIOCGRAB, reinterpret_cast<void*>(1));
    if (grab < 0) {
      failure_ = KeysFailure{grab == -EBUSY ? KeysFault::DeviceError : FaultOf(grab),
                             grab == -EBUSY ? adapter.info.path + " is held by another program (a transfer?)"
                                            : "EVIOCGRAB on " + adapter.info.path + ": " + ErrorText(grab)};
      Stop();
      return false;
    }
    adapter.grabbed = true;
  }
  // What was pending before the test began is no key of the test.
  for (Device& d : devices_) {
    input_event events[64];
    while (kernel_.Read(d.fd, events, sizeof events) > 0) {
    }
  }
  return true;
}

bool DeviceKeySource::Drain(std::size_t i) {
  Device& d = devices_[i];
  input_event events[64];
  for (;;) {
    const long n = kernel_.Read(d.fd, events, sizeof events);
    if (n == -EINTR) continue;
    if (n == -EAGAIN) return true;
    if (n <= 0) {
      failure_ = KeysFailure{n == 0 ? KeysFault::DeviceLost : FaultOf(n),
                             "read from " + d.info.path + ": " + (n == 0 ? "end of file" : ErrorText(n))};
      return false;
    }
    for (long k = 0; k < n / static_cast<long>(sizeof(input_event)); ++k) {
      const input_event& e = events[k];
      if (e.type != EV_KEY || (e.value != 0 && e.value != 1)) continue;
      const std::optional<std::uint8_t> usage = UsageOfKeyCode(e.code);
      if (!usage) continue;  // no key the adapter can be given
      // With several candidates, each key says which keyboard it came from.
      std::string device = devices_.size() > 1 ? d.info.name + " (" + d.info.path + ")" : "";
      pending_.push_back({*usage, e.value == 1, std::move(device)});
    }
  }
}

std::optional<KeyEvent> DeviceKeySource::NextKey(std::uint32_t max_ms) {
  if (failure_) return std::nullopt;
  if (pending_.empty() && !devices_.empty()) {
    std::vector<KernelPollFd> fds;
    for (const Device& d : devices_) fds.push_back({d.fd, POLLIN, 0});
    const int ready = kernel_.Poll(fds, static_cast<int>(max_ms));
    if (ready < 0 && ready != -EINTR) {
      failure_ = KeysFailure{KeysFault::DeviceError, "poll: " + ErrorText(ready)};
      return std::nullopt;
    }
    for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i)
      if (fds[i].revents != 0 && !Drain(i)) return std::nullopt;
  }
  if (pending_.empty()) return std::nullopt;
  KeyEvent key = pending_.front();
  pending_.pop_front();
  return key;
}

void DeviceKeySource::Stop() {
  for (Device& d : devices_) {
    if (d.grabbed) kernel_.Ioctl(d.fd, EVIOCGRAB, nullptr);
    kernel_.Close(d.fd);
  }
  devices_.clear();
  pending_.clear();
}

}  // namespace varnix
