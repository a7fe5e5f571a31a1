// The X11 backend's private side: the connection, the names of the lock
// keys on it, and the parts the backend composes, each owning its state:
//   IndicatorCache   what the indicators were last read as, and when that
//                    may stand for a read (x11_indicator_cache.h)
//   OwnPresses       this connection's presses still to be seen
//                    (x11_own_presses.h)
//   DisturbanceJudge whose press a change was, and whether someone else
//                    disturbed the conversation (x11_disturbance_judge.h,
//                    with PressSources for which keyboard the adapter is)
//   RawLockKeys      the XInput 2 events that feed the judge
//                    (x11_raw_lock_keys.h)
//   ModifierBinding  the lock keys put on modifiers and given back
//                    (x11_modifier_binding.h)
//   Conversation     one conversation at a time on a display
//                    (x11_conversation.h)
//   ExitWatcher      what undoes the binding should the process die
//                    (x11_exit_watcher.h)
// x11_lock_keys.cpp opens the display, answers the public calls and ties the
// parts together; x11_lock_state.cpp reads the state, takes in the server's
// events and sends the key events.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

#include "link/x11/x11_connection.h"
#include "link/x11/x11_conversation.h"
#include "link/x11/x11_disturbance_judge.h"
#include "link/x11/x11_exit_watcher.h"
#include "link/x11/x11_indicator_cache.h"
#include "link/x11/x11_lock_keys.h"
#include "link/x11/x11_modifier_binding.h"
#include "link/x11/x11_names.h"
#include "link/x11/x11_own_presses.h"
#include "link/x11/x11_raw_lock_keys.h"

namespace varnix {

struct X11LockKeys::Impl : x11::Connection {
  // Indicator changes kept for NextIndicatorChange beyond this are dropped,
  // oldest first, so that a caller that never follows them holds no memory.
  static constexpr std::size_t kMaxQueuedChanges = 4096;

  int xkb_opcode = 0;
  int xkb_event_base = 0;
  KeyCode keycodes[3] = {0, 0, 0};
  unsigned indicator_bits[3] = {0, 0, 0};

  // An indicator change as notified: the state right after it, and the
  // serial of the last request of ours the server had handled when it sent
  // the notification.
  struct Change {
    unsigned long serial;
    unsigned state;
  };
  std::deque<Change> changes;  // oldest first

  x11::IndicatorCache cache{indicator_bits};
  x11::OwnPresses own_presses;
  x11::DisturbanceJudge judge;
  x11::RawLockKeys raw_keys{*this, keycodes, judge};
  x11::ModifierBinding binding{*this, keycodes, indicator_bits};
  x11::Conversation conversation{*this};
  x11::ExitWatcher watcher;
  bool devices_changed = false;  // seen by Drain, handled after it

  // The kernel's HID driver writes a keyboard's LEDs from a work queue, as
  // they are when it runs: a strobe cleared by the adapter and raised again
  // by the link within a few ms reached the adapter as no change at all
  // (measured on Xorg in a VM, a uhid keyboard as the adapter), which then
  // waited for a raise it had already had, and the transfer ran out of time.
  // The link's raise waits until the cleared strobe has been seen off this
  // long (the device backend holds its strobe edges as long).
  static constexpr auto kClearedStrobeHold = std::chrono::milliseconds(5);
  std::chrono::steady_clock::time_point strobe_cleared_at{};
  // In the same way a strobe that the link raises and then switches off
  // itself must stay on long enough to reach the adapter: the closing pair
  // of a Write is never acknowledged, and the release follows it at once.
  // Switched off within a ms it reached a USB adapter as no change (Xorg in
  // a VM with its processor busy, up to 6 Writes in 40): the adapter never
  // took the image while the Write said done. The link's own clear waits
  // until the server has applied the raise (its notification came) and
  // this long after.
  static constexpr auto kRaisedStrobeHold = std::chrono::milliseconds(20);
  // How long the clear waits for the raise's notification at most.
  static constexpr auto kRaiseNotifiedWait = std::chrono::milliseconds(200);
  std::chrono::steady_clock::time_point strobe_raised_at{};

  ~Impl();

  unsigned our_mask() const { return indicator_bits[0] | indicator_bits[1] | indicator_bits[2]; }

  bool ReadIndicators(unsigned& state);

  // The link's state read: from the cache where it can, else from the
  // server. Either way the changes queued so far are then seen, so that
  // WaitForChange waits for a change after this read.
  bool ReadForLink(unsigned& state);

  LockState ToLockState(unsigned state) const;

  // Moves every event that has arrived into the queue of changes and to the
  // parts that follow them.
  void Drain();

  // Makes every lock key light its indicator (see ModifierBinding::Ensure)
  // and keeps the watcher's undo up to date. False with a reason when it
  // cannot.
  bool EnsureLocksLight(std::string& error);

  // Makes every keyboard hold the lock keys on the core keyboard's modifiers
  // (see ModifierBinding::ShareWithEveryKeyboard) where XInput 2 lists them.
  // Runs at start and whenever the input devices change.
  void ShareLockModifiers();

  // Gives the watcher what it needs to undo the present bindings and driven
  // indicators, and to switch the locks off, should this process die
  // without its destructor. Without a watcher (it could not start) the
  // changes simply stay.
  void RestartWatcher();

  // Sleeps until the connection has data or timeout_ms pass (negative: no limit).
  void WaitReadable(int timeout_ms);

  bool KeyDown(KeyCode keycode);

  // One half of the other side's press and release of a lock key (see
  // Toggle): the press waits for the key held by someone else and opens the
  // adapter's tap, the release closes it and sends both at once.
  void SendKey(int index, bool press);

  // The link's own toggle of a lock: an XKB lock request on the core
  // keyboard, which the server applies to the core keyboard and to every
  // keyboard attached to it at once, setting their LEDs. Not a key press
  // through XTest: on a real X server (Xorg in a slow VM) handling the press
  // writes the new lock state to every keyboard's LEDs, and the adapter,
  // seeing its strobe LED, pressed the same key to clear it before the
  // server had handled the release that followed. The core keyboard dropped
  // that press as a repeat of a held modifier key while the adapter's own
  // keyboard took it: the adapter's Scroll Lock LED went off as it expected
  // and came on again when the server pushed the core keyboard's lock state
  // back, which the adapter took for the next strobe, one step ahead of the
  // host. Its notification comes under the request's serial.
  // It brings the lock to switch_on, decided from the indicators as they
  // are once the strobe's hold is over: a lock that the adapter has brought
  // there meanwhile (its acknowledgement inside the hold) gets no request.
  void ToggleLock(int index, bool switch_on);
  // Before the link's own clear of the strobe: waits until its raise has
  // shown for kRaisedStrobeHold (see there).
  void HoldRaisedStrobe();
  // What is left of the hold before an edge of the strobe towards
  // switch_on, in ms (0: none), for the link to wait out pumping.
  std::uint32_t StrobeHoldLeftMs(bool switch_on);
  // The indicators as the link's decisions take them: from the cache where
  // it can, else from the server. False when they cannot be read.
  bool CurrentIndicators(unsigned& state);
  std::chrono::steady_clock::time_point strobe_raise_sent_at{};

  // A conversation: the selection taken (see x11::Conversation), and the
  // judge and the watcher told.
  bool TakeConversation();
  void GiveConversationBack();
};

}  // namespace varnix
