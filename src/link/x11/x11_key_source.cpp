#include "link/x11/x11_key_source.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>

#include <deque>
#include <map>

#include "link/evdev/hid_key_codes.h"
#include "link/x11/x11_error_watch.h"
#include "link/x11/x11_raw_key_events.h"

namespace varnix {

// An X server's key code of a kernel key code, and back.
constexpr int kXKeycodeOffset = 8;

struct X11KeySource::Impl {
  Display* display = nullptr;
  bool lost = false;
  int xi_opcode = -1;
  std::map<int, std::string> names;  // device names by id
  std::deque<KeyEvent> pending;

  ~Impl() {
    if (display == nullptr) return;
    x11::Unwatch(display, &lost);
    XCloseDisplay(display);
  }

  std::string NameOf(int device) {
    if (auto it = names.find(device); it != names.end()) return it->second;
    int count = 0;
    std::string name = "keyboard " + std::to_string(device);
    if (XIDeviceInfo* info = XIQueryDevice(display, device, &count)) {
      if (count > 0 && info[0].name != nullptr) name = info[0].name;
      XIFreeDeviceInfo(info);
    }
    return names[device] = name;
  }

  void Drain() {
    while (!lost && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      XGenericEventCookie& cookie = event.xcookie;
      if (event.type != GenericEvent || cookie.extension != xi_opcode || !XGetEventData(display, &cookie)) continue;
      if (cookie.evtype == XI_HierarchyChanged) {
        names.clear();  // a device id may now name another keyboard
      } else if (cookie.evtype == XI_RawKeyPress || cookie.evtype == XI_RawKeyRelease) {
        const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
        const std::optional<std::uint8_t> usage =
            raw->detail >= kXKeycodeOffset ? UsageOfKeyCode(static_cast<std::uint16_t>(raw->detail - kXKeycodeOffset))
                                           : std::nullopt;
        // A held key repeats as further raw presses: those are no presses.
        const bool repeat = (raw->flags & XIKeyRepeat) != 0;
        if (usage && !repeat) pending.push_back({*usage, cookie.evtype == XI_RawKeyPress, NameOf(raw->sourceid)});
      }
      XFreeEventData(display, &cookie);
    }
  }
};

X11KeySource::X11KeySource(std::string display_name) : display_name_(std::move(display_name)) {}

X11KeySource::~X11KeySource() { Stop(); }

bool X11KeySource::Start() {
  Stop();
  failure_.reset();
  auto impl = std::make_unique<Impl>();
  impl->display = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
  if (impl->display == nullptr) {
    failure_ = KeysFailure{KeysFault::DisplayLost, "cannot open display " + display_name_};
    return false;
  }
  x11::Watch(impl->display, &impl->lost);
  if (!x11::SelectRawKeyEvents(impl->display, impl->xi_opcode)) {
    failure_ = KeysFailure{KeysFault::DisplayLost, "no XInput 2 on the display: it is needed to hear the keys"};
    return false;
  }
  XSync(impl->display, False);
  if (impl->lost) {
    failure_ = KeysFailure{KeysFault::DisplayLost, "lost the connection to the X display"};
    return false;
  }
  impl_ = std::move(impl);
  return true;
}

std::optional<KeyEvent> X11KeySource::NextKey(std::uint32_t max_ms) {
  if (!impl_ || failure_) return std::nullopt;
  impl_->Drain();
  if (impl_->pending.empty() && max_ms > 0 && !impl_->lost) {
    pollfd fd{ConnectionNumber(impl_->display), POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(max_ms)) > 0) impl_->Drain();
  }
  if (impl_->lost) {
    failure_ = KeysFailure{KeysFault::DisplayLost, "lost the connection to the X display"};
    return std::nullopt;
  }
  if (impl_->pending.empty()) return std::nullopt;
  KeyEvent key = impl_->pending.front();
  impl_->pending.pop_front();
  return key;
}

void X11KeySource::Stop() { impl_.reset(); }

}  // namespace varnix
