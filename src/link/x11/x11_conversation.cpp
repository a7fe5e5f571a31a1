#include "link/x11/x11_lock_keys_impl.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "link/x11/x11_error_watch.h"
#include "link/x11/x11_keymap.h"

namespace varnix {

using namespace x11;

bool X11LockKeys::Impl::TakeConversation() {
  if (CheckLost()) return true;  // every call does nothing: the transaction ends as with no adapter
  if (conversation_window == None) {
    XSetWindowAttributes attributes{};
    conversation_window = XCreateWindow(display, DefaultRootWindow(display), -1, -1, 1, 1, 0, CopyFromParent,
                                        InputOnly, CopyFromParent, 0, &attributes);
    conversation_atom = XInternAtom(display, kConversationSelection, False);
  }
  // Asked and taken under a grab of the server, so that no other client's
  // request comes in between: setting a selection takes it from its owner,
  // and two programs that both asked before either took it would both go
  // on. Under the grab the second one to ask finds the first owning it. A
  // program that dies holding the grab loses it with its connection.
  XGrabServer(display);
  const Window owner = XGetSelectionOwner(display, conversation_atom);
  const bool free = owner == None || owner == conversation_window;
  if (free) XSetSelectionOwner(display, conversation_atom, conversation_window, CurrentTime);
  XUngrabServer(display);
  if (CheckLost()) return true;
  if (!free) {
    XFlush(display);  // the grab given back at once
    return false;
  }
  const bool ours = XGetSelectionOwner(display, conversation_atom) == conversation_window;
  if (ours) {
    Drain();  // what happened before the conversation is not its business
    in_conversation = true;
    StartTrackingSources();
    watcher.Tell(ExitWatcher::kConversationBegins);
  }
  return ours || CheckLost();
}

void X11LockKeys::Impl::GiveConversationBack() {
  if (in_conversation) {
    Drain();
    sources.EndConversation(!order_broken && !held_by_others);
    watcher.Tell(ExitWatcher::kConversationEnds);
  }
  in_conversation = false;
  if (CheckLost() || conversation_window == None) return;
  if (XGetSelectionOwner(display, conversation_atom) == conversation_window)
    XSetSelectionOwner(display, conversation_atom, None, CurrentTime);
  XSync(display, False);  // given back once this returns: another program may take it at once
}

void X11LockKeys::Impl::FindXtestDevices() {
  xtest_devices.clear();
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(display, XIAllDevices, &count);
  for (int i = 0; info != nullptr && i < count; ++i) {
    if (info[i].use == XISlaveKeyboard && std::strstr(info[i].name, "XTEST") != nullptr)
      xtest_devices.insert(info[i].deviceid);
  }
  if (info != nullptr) XIFreeDeviceInfo(info);
  std::erase_if(xtest_keys, [&](const auto& device) { return xtest_devices.count(device.first) == 0; });
}

void X11LockKeys::Impl::SelectRawLockKeys() {
  int event_base = 0, error_base = 0, opcode = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event_base, &error_base)) return;
  int major = 2, minor = 0;
  if (XIQueryVersion(display, &major, &minor) != Success || major < 2) return;
  // Raw presses and releases once each, through the master keyboard (the
  // slave's copy names the same source); devices coming and going through
  // any device.
  unsigned char raw_bits[XIMaskLen(XI_LASTEVENT)] = {};
  unsigned char hierarchy_bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(raw_bits, XI_RawKeyPress);
  XISetMask(raw_bits, XI_RawKeyRelease);
  XISetMask(hierarchy_bits, XI_HierarchyChanged);
  XIEventMask masks[2] = {{XIAllMasterDevices, static_cast<int>(sizeof raw_bits), raw_bits},
                          {XIAllDevices, static_cast<int>(sizeof hierarchy_bits), hierarchy_bits}};
  XISelectEvents(display, DefaultRootWindow(display), masks, 2);
  xi_opcode = opcode;
  FindXtestDevices();
}

void X11LockKeys::Impl::OnRawEvent(XGenericEventCookie& cookie) {
  if (cookie.extension != xi_opcode || !XGetEventData(display, &cookie)) return;
  if (cookie.evtype == XI_HierarchyChanged) {
    FindXtestDevices();
    sources.DevicesChanged();
    devices_changed = true;
  } else if (cookie.evtype == XI_RawKeyPress || cookie.evtype == XI_RawKeyRelease) {
    const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
    const bool press = cookie.evtype == XI_RawKeyPress;
    const auto lock = std::find(std::begin(keycodes), std::end(keycodes), raw->detail) - std::begin(keycodes);
    if (lock < 3) {
      if (xtest_devices.count(raw->sourceid) != 0) {
        KeyOnXtest& key = xtest_keys[raw->sourceid][static_cast<std::size_t>(lock)];
        const auto held_ms = static_cast<std::uint32_t>(raw->time - key.since);  // the clock wraps in 32 bits
        const bool tapped = key.pressed_in_tap && in_adapter_tap;
        if (in_conversation && (key.down == press || (!press && !tapped && held_ms >= kHeldPressMs)))
          held_by_others = true;
        key.down = press;
        if (press) key.since = raw->time;
        key.pressed_in_tap = press && in_adapter_tap;
        if (press) sources.Press(true, raw->sourceid);
      } else if (press) {
        sources.Press(false, raw->sourceid);
      }
    }
  }
  XFreeEventData(display, &cookie);
}

void X11LockKeys::Impl::OnTapProperty(const XPropertyEvent& event) {
  if (event.atom != tap_atom || event.window != DefaultRootWindow(display)) return;
  in_adapter_tap = event.state == PropertyNewValue;
  if (in_adapter_tap) return;
  for (auto& device : xtest_keys) {
    for (KeyOnXtest& key : device.second) key.pressed_in_tap = false;
  }
}

bool X11LockKeys::Impl::TakeOwnChange(int lock, unsigned long serial) {
  std::deque<unsigned long>& presses = unnotified_presses[lock];
  while (!presses.empty() && presses.front() + 1 < serial) presses.pop_front();
  if (presses.empty() || presses.front() > serial) return false;
  presses.pop_front();
  return true;
}

void X11LockKeys::Impl::JudgeChange(int lock, bool on, unsigned state_after, unsigned long serial) {
  if (TakeOwnChange(lock, serial)) return;
  const bool strobe_up = (state_after & indicator_bits[kScrollIndex]) != 0;
  if (lock == kScrollIndex ? on : !strobe_up) order_broken = true;
}

bool X11LockKeys::Impl::PressedByOthers() const { return order_broken || held_by_others || sources.Disturbed(); }

void X11LockKeys::Impl::StartTrackingSources() {
  sources.BeginConversation();
  order_broken = false;
  held_by_others = false;
}

}  // namespace varnix
