#include "link/x11/x11_lock_keys_impl.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace varnix {

using namespace x11;

namespace {

// Sleeps until `until`, and at least a moment however long ago that was: the
// kernel's LED work gets the processor while this process sleeps, and a
// starved machine (a VM whose processor the host took away) may have let the
// time pass with the work never run.
void SleepAtLeastUntil(std::chrono::steady_clock::time_point until) {
  const auto soonest = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
  std::this_thread::sleep_until(std::max(until, soonest));
}

}  // namespace

bool X11LockKeys::Impl::ReadIndicators(unsigned& state) {
  state = 0;
  if (CheckLost()) return false;
  const Status status = XkbGetIndicatorState(display, XkbUseCoreKbd, &state);
  if (CheckLost() || status != Success) {
    state = 0;
    return false;
  }
  return true;
}

bool X11LockKeys::Impl::ReadForLink(unsigned& state) {
  state = 0;
  Drain();
  if (CheckLost()) return false;
  if (const std::optional<unsigned> known = cache.Known(std::chrono::steady_clock::now())) {
    state = *known;
    changes.clear();
    return true;
  }
  const unsigned long serial = NextRequest(display);
  cache.Asking();
  if (!ReadIndicators(state)) {
    cache.Invalidate();
    return false;
  }
  cache.Answered(state, serial);
  // Notifications that came in with the reply are applied now: the newer
  // ones change the cache, the older ones are in state already.
  Drain();
  std::erase_if(changes, [&](const Change& c) { return c.serial < serial; });
  if (CheckLost()) {
    state = 0;
    return false;
  }
  return true;
}

LockState X11LockKeys::Impl::ToLockState(unsigned state) const {
  LockState s;
  s.num = (state & indicator_bits[0]) != 0;
  s.caps = (state & indicator_bits[1]) != 0;
  s.scroll = (state & indicator_bits[2]) != 0;
  return s;
}

void X11LockKeys::Impl::Drain() {
  bool modifiers_changed = false;
  while (!CheckLost() && XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == xkb_event_base + XkbEventCode) {
      const auto* xkb = reinterpret_cast<const XkbEvent*>(&event);
      if (xkb->any.xkb_type == XkbIndicatorStateNotify) {
        const unsigned state = xkb->indicators.state;
        const unsigned long serial = xkb->any.serial;
        cache.Notified(state, serial);
        for (int i = 0; i < 3; ++i) {
          if ((xkb->indicators.changed & indicator_bits[i]) == 0) continue;
          const bool on = (state & indicator_bits[i]) != 0;
          if (i == kScrollIndex) (on ? strobe_raised_at : strobe_cleared_at) = std::chrono::steady_clock::now();
          const bool own = own_presses.TakeChange(i, serial);
          judge.Change(i, on, (state & indicator_bits[kScrollIndex]) != 0, own);
          own_presses.Notified(i, on, serial);
          if (own_presses.IsLatest(i, serial)) cache.OwnToggleNotified(i);
        }
        if ((xkb->indicators.changed & our_mask()) != 0) {
          if (changes.size() >= kMaxQueuedChanges) changes.pop_front();
          changes.push_back({serial, state});
        }
      } else {
        cache.Invalidate();
      }
    } else if (event.type == GenericEvent) {
      if (raw_keys.OnGenericEvent(event.xcookie)) devices_changed = true;
    } else if (event.type == PropertyNotify) {
      raw_keys.OnProperty(event.xproperty);
    } else if (event.type == MappingNotify) {
      cache.Invalidate();
      own_presses.KeymapChanged();
      if (event.xmapping.request == MappingModifier) modifiers_changed = true;
      XRefreshKeyboardMapping(&event.xmapping);
    }
  }
  // Another backend that had bound a lock key may have gone and unbound it.
  std::string ignored;
  if (modifiers_changed && !CheckLost()) EnsureLocksLight(ignored);
  if (devices_changed && !CheckLost()) {
    devices_changed = false;
    ShareLockModifiers();
  }
}

void X11LockKeys::Impl::WaitReadable(int timeout_ms) {
  const auto start = std::chrono::steady_clock::now();
  XFlush(display);  // a press still in the buffer (see SendKey)
  // Flushing also reads what has come in: events it queued would not wake
  // the poll, which would then sleep its whole time with them at hand.
  if (XEventsQueued(display, QueuedAlready) > 0) return;
  pollfd fd{ConnectionNumber(display), POLLIN, 0};
  for (;;) {
    int left = timeout_ms;
    if (timeout_ms > 0) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      left = std::max(0, timeout_ms - static_cast<int>(spent.count()));
    }
    const int r = poll(&fd, 1, left);
    if (r < 0 && errno == EINTR) continue;
    return;
  }
}

bool X11LockKeys::Impl::KeyDown(KeyCode keycode) {
  char keys[32] = {};
  XQueryKeymap(display, keys);
  return (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
}

bool X11LockKeys::Impl::CurrentIndicators(unsigned& state) {
  Drain();
  if (const std::optional<unsigned> known = cache.Known(std::chrono::steady_clock::now())) {
    state = *known;
    return true;
  }
  return ReadIndicators(state);
}

void X11LockKeys::Impl::ToggleLock(int index, bool switch_on) {
  if (CheckLost()) return;
  unsigned state = 0;
  if (!CurrentIndicators(state)) return;
  if (((state & indicator_bits[index]) != 0) == switch_on) return;
  if (index == kScrollIndex) {
    if (switch_on) {
      std::this_thread::sleep_until(strobe_cleared_at + kClearedStrobeHold);
    } else {
      HoldRaisedStrobe();
    }
    if (CheckLost()) return;
    // Decided again from what the indicators show after the hold: the
    // adapter may have answered inside it.
    if (!CurrentIndicators(state)) return;
    if (((state & indicator_bits[index]) != 0) == switch_on) return;
  }
  own_presses.Sent(index, NextRequest(display), false);
  cache.OwnSetSent(index, switch_on, std::chrono::steady_clock::now());
  if (index == kScrollIndex && switch_on) strobe_raise_sent_at = std::chrono::steady_clock::now();
  const unsigned mods = binding.lock_mods(index);
  XkbLockModifiers(display, XkbUseCoreKbd, mods, switch_on ? mods : 0);
  XFlush(display);
  CheckLost();
}

std::uint32_t X11LockKeys::Impl::StrobeHoldLeftMs(bool switch_on) {
  using Clock = std::chrono::steady_clock;
  if (CheckLost()) return 0;
  unsigned state = 0;
  if (!CurrentIndicators(state) || ((state & indicator_bits[kScrollIndex]) != 0) == switch_on) return 0;
  const auto now = Clock::now();
  auto left = [&](Clock::time_point until) {
    return until <= now ? 0u
                        : static_cast<std::uint32_t>(
                              std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
  };
  if (switch_on) return left(strobe_cleared_at + kClearedStrobeHold);
  // The raise's notification first (HoldRaisedStrobe waits no longer than
  // kRaiseNotifiedWait for it), then the hold from when it showed.
  if (cache.AwaitingOwnToggle(kScrollIndex) && now < strobe_raise_sent_at + kRaiseNotifiedWait)
    return std::max(1u, left(strobe_raise_sent_at + kRaiseNotifiedWait));
  return left(strobe_raised_at + kRaisedStrobeHold);
}

void X11LockKeys::Impl::HoldRaisedStrobe() {
  using Clock = std::chrono::steady_clock;
  // The raise is the server's once its notification has come or a read has
  // been answered since (the notification comes before the reply, and that
  // read drained it).
  const auto deadline = Clock::now() + kRaiseNotifiedWait;
  while (cache.AwaitingOwnToggle(kScrollIndex) && !CheckLost()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      strobe_raised_at = Clock::now();  // not notified in time: hold from now
      break;
    }
    WaitReadable(static_cast<int>(left));
    Drain();
  }
  SleepAtLeastUntil(strobe_raised_at + kRaisedStrobeHold);
}

void X11LockKeys::Impl::SendKey(int index, bool press) {
  if (CheckLost()) return;
  // Every client's XTest events come from one device, so a press of a key
  // that another client (the emulated adapter on the same display) still
  // holds would count as a key repeat and toggle nothing. Its release
  // follows at once; wait for it, within reason. The server is asked only
  // when the notifications received so far leave it open (see
  // OwnPresses): a key whose indicator was last seen switching off,
  // or switching on by this connection's own press, is up (that release
  // went before this press on the same connection), and anyone else's
  // later press would have changed the indicator again.
  if (press) Drain();
  bool held = false;
  if (press && own_presses.OthersMayHold(index)) {
    const auto deadline = std::chrono::steady_clock::now() + kHeldKeyWait;
    while ((held = KeyDown(keycodes[index])) && !CheckLost() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (CheckLost()) return;
  }
  if (press) {
    judge.OwnPress();
    own_presses.Sent(index, NextRequest(display), true);
    cache.OwnToggleSent(index, held, std::chrono::steady_clock::now());
  }
  cache.SetPressOpen(index, press);
  // The press and its release go out together, as the adapter's tap (see
  // kAdapterTapProperty): under a grab of the server, so that no other
  // client's key comes in between, and between the tap property's setting
  // and its deletion, so that every backend knows them for the adapter's.
  const Window root = DefaultRootWindow(display);
  if (press) {
    XGrabServer(display);
    const unsigned char keycode = keycodes[index];
    XChangeProperty(display, root, raw_keys.tap_atom(), XA_INTEGER, 8, PropModeReplace, &keycode, 1);
  }
  XTestFakeKeyEvent(display, keycodes[index], press ? True : False, CurrentTime);
  // A press goes out with its release, which follows at once (waits and
  // state reads flush too): the key is then held for the shortest time, so
  // that the other side's held-key check rarely has to wait. XFlush is
  // enough for this connection's next state read: the server handles a
  // connection's requests in order and applies a fake key event before it
  // reads the next request. Other connections see the change through the
  // indicator notification that it causes.
  if (!press) {
    XDeleteProperty(display, root, raw_keys.tap_atom());
    XUngrabServer(display);
    XFlush(display);
  }
  CheckLost();
}

}  // namespace varnix
