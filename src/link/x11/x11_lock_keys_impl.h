// The X11 backend's state, shared by its parts: x11_lock_keys.cpp (opening
// and the public calls), x11_lock_state.cpp (state reads, notifications and
// key events), x11_binding.cpp (binding the lock keys to modifiers and what
// the watcher must undo), x11_conversation.cpp (one conversation at a time
// and who disturbs it).
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "link/x11/x11_exit_watcher.h"
#include "link/x11/x11_lock_keys.h"
#include "link/x11/x11_names.h"
#include "link/x11/x11_press_sources.h"

namespace varnix {

struct X11LockKeys::Impl {
  // Indicator changes kept for NextIndicatorChange beyond this are dropped,
  // oldest first, so that a caller that never follows them holds no memory.
  static constexpr std::size_t kMaxQueuedChanges = 4096;

  struct Binding {
    int lock;  // index into kLockKeys
    KeyCode keycode;
    int modifier;
  };

  Display* display = nullptr;
  bool lost = false;
  std::string name;
  std::string last_error;
  int xkb_opcode = 0;
  int xkb_event_base = 0;
  KeyCode keycodes[3] = {0, 0, 0};
  unsigned indicator_bits[3] = {0, 0, 0};
  // The modifiers that each lock key locks, which its indicator follows
  // (see EnsureLocksLight): what the link's own toggles lock and unlock.
  unsigned lock_mods[3] = {0, 0, 0};
  std::vector<Binding> bindings;
  // Indicators that followed no modifier of their key and are driven by its
  // lock while the backend lives, with their maps from before.
  unsigned driven_indicators = 0;
  XkbIndicatorMapRec original_maps[XkbNumIndicators] = {};
  XkbIndicatorMapRec driven_maps[XkbNumIndicators] = {};  // as the server has them from the backend
  // An indicator change as notified: the state right after it, and the
  // serial of the last request of ours the server had handled when it sent
  // the notification.
  struct Change {
    unsigned long serial;
    unsigned state;
  };
  std::deque<Change> changes;  // oldest first

  // The link's state reads answer from what is known where they can: the
  // state from the last read that asked the server, brought up to date by the
  // notifications that arrived after its reply (the server sends them in
  // order, so the state is one the server had), and by this connection's own
  // toggles that are not notified yet (see awaiting_own_toggle). Asking the
  // server again is needed whenever the keyboard map changed.
  bool known_valid = false;
  unsigned known_state = 0;
  unsigned long known_serial = 0;  // the request whose reply gave known_state
  // The held-key check before a press (see SendKey) is needed only for a key
  // that someone else may still hold. A lock switches on when its key goes
  // down and off when its key comes up, so an indicator seen switching off
  // shows its key up, whoever pressed it; one seen switching on under the
  // serial of this connection's own press (the server applies a fake key
  // event before it handles any further request) shows this connection's
  // press, whose release followed it. A switch on by anyone else, or no
  // change seen since Open, leaves the check due. This keeps the check (a
  // round trip to the server) off the link's pairs: each strobe press
  // follows the other side's switching the strobe off.
  unsigned long own_press_serial[3] = {0, 0, 0};
  bool own_press_was_key[3] = {false, false, false};  // not a lock request (see ToggleLock)
  bool others_may_hold[3] = {true, true, true};
  // A state read right after this connection's own toggles shows them
  // without asking the server: a lock request (the link's, see ToggleLock),
  // or a press and release of a lock key that no one else holds (the other
  // side's, see SendKey), toggles its lock, and the server applies it before
  // it handles any further request of this connection. Until the toggle's
  // notification comes (under the request's serial; for a key press, under
  // the serial of the press when it switches on, of its release, which
  // directly follows, when it switches off), the read shows the known
  // state with that lock flipped. A press that may not have toggled (the key
  // stayed held by someone else), a second press of the key before the first
  // is notified, a press whose release has not gone out, or a toggle not
  // notified in good time leaves the read to the server.
  static constexpr auto kOwnToggleWait = std::chrono::milliseconds(20);
  bool awaiting_own_toggle[3] = {false, false, false};
  bool press_open[3] = {false, false, false};
  std::chrono::steady_clock::time_point own_press_time[3]{};
  bool own_toggle_unsure = false;
  x11::ExitWatcher watcher;
  // The window that owns the conversation selection, made at the first
  // conversation; None before.
  Window conversation_window = None;
  Atom conversation_atom = None;
  bool in_conversation = false;

  // Who pressed the lock keys, where the server says so (XInput 2: each raw
  // key press names the device it came from), and which keyboard that shows
  // the adapter to be (see x11_press_sources.h).
  int xi_opcode = -1;  // -1: no XInput 2, sources unknown
  std::set<int> xtest_devices;
  x11::PressSources sources;

  // A press of a key that is already down on the same device is dropped by
  // the server when the key is on a modifier, as every lock key is here (see
  // EnsureLocksLight): no event of any kind, no repeat, and it toggles
  // nothing. That key's next release then is one of a key already up. On
  // the XTest keyboard, which every client shares, that is how someone's
  // held press shows when it swallows the adapter's press of the same key:
  // the raw events bring one press and two releases. Neither this program
  // nor the emulated adapter presses a key that is held (see SendKey), so
  // within a conversation a release of a lock key that is up on its XTest
  // keyboard (or a press of one that is down, as a key on no modifier would
  // bring) means that someone else held a lock key: a disturbance. The keys
  // are followed over the backend's life, from each XTest keyboard's raw
  // presses and releases.
  //
  // Held for kHeldPressMs or more, a lock key on the XTest keyboard is held
  // by someone else as well, whatever it swallows or not: the emulated
  // adapter waits for a held key to come up (as SendKey does), and someone's
  // release then clears the strobe (or places a pair) where the adapter's
  // press would have, one step early. Not so a key pressed and released
  // within one of the adapter's taps (see kAdapterTapProperty): on a busy
  // machine the server may handle that release, sent together with its
  // press, 10 ms after it or more (measured on Xvfb under load), and nobody
  // else's press or release can come in between.
  struct KeyOnXtest {
    bool down = false;
    Time since = 0;           // the server's time of the press
    bool pressed_in_tap = false;
  };
  std::map<int, std::array<KeyOnXtest, 3>> xtest_keys;  // by device
  bool held_by_others = false;
  Atom tap_atom = None;
  bool in_adapter_tap = false;  // between the tap property's setting and its deletion
  void OnTapProperty(const XPropertyEvent& event);

  void FindXtestDevices();

  void SelectRawLockKeys();

  void OnRawEvent(XGenericEventCookie& cookie);

  // The server reports every indicator change in its order, so the backend
  // sees what a look now and then can miss: in a conversation only this
  // connection raises the strobe (the adapter only clears it), and while the
  // strobe is down only this connection changes Num Lock and Caps Lock (the
  // adapter places its pairs under a raised strobe, before it clears it). A
  // change that breaks either, not made by this connection's own press
  // (notified under that press's serial or its release's), is someone
  // else's, whatever keyboard it came from.
  bool order_broken = false;
  void JudgeChange(int lock, bool on, unsigned state_after, unsigned long serial);
  // This connection's presses of each lock key whose change is not notified
  // yet, oldest first, so that a key pressed again before the change of its
  // first press has been seen (the ending's release right after the last
  // pair was taken) has both changes known as its own. A press that changed
  // nothing (the key was held by someone else) is dropped once a later
  // change of the same lock shows it had its turn.
  static constexpr std::size_t kMaxUnnotifiedPresses = 16;
  std::deque<unsigned long> unnotified_presses[3];
  // Whether a change of the lock notified under serial is this connection's
  // own press (its serial) or release (the serial after); forgets the press.
  bool TakeOwnChange(int lock, unsigned long serial);

  bool PressedByOthers() const;

  void StartTrackingSources();

  ~Impl();

  unsigned our_mask() const { return indicator_bits[0] | indicator_bits[1] | indicator_bits[2]; }

  bool CheckLost();

  bool ReadIndicators(unsigned& state);

  // The link's state read: from what is known where it can (see known_valid
  // and awaiting_own_toggle), else from the server. Either way the changes
  // queued so far are then seen, so that WaitForChange waits for a change
  // after this read.
  bool ReadForLink(unsigned& state);

  // Whether the known state and this connection's own toggles still to be
  // notified give the state (see awaiting_own_toggle).
  bool OwnTogglesKnown() const;

  unsigned UnnotifiedOwnToggles() const;

  LockState ToLockState(unsigned state) const;

  // Moves every event that has arrived into the queue of changes.
  void Drain();

  // Makes every lock key light its indicator: binds a key that is on no
  // modifier to a free one (as `xmodmap -e "add mod3 = Scroll_Lock"` would),
  // and makes an indicator that follows no modifier of its key follow the
  // key's lock. Runs at start and whenever the modifier map changes, and
  // keeps the watcher's undo up to date. False with a reason when it cannot.
  bool EnsureLocksLight(std::string& error);

  // A keyboard plugged in after the modifier map was changed (by the user's
  // xmodmap, or by a backend of ours) starts with the keymap that the server
  // gives every new keyboard, and the server writes each keyboard's LEDs
  // from that keyboard's own lock state and indicators: an adapter plugged
  // in after Scroll_Lock was put on mod3 never saw its Scroll Lock LED
  // light when mod3 was locked (measured on Xorg), and every transfer ended
  // "not connected". Where a keyboard holds a lock key on other modifiers
  // than the core keyboard, the core keyboard's modifier map is set again,
  // which the server applies to every keyboard attached to it. Runs at start
  // and whenever the input devices change.
  void ShareLockModifiers();
  bool devices_changed = false;  // seen by Drain, handled after it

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
  void ToggleLock(int index);
  // The kernel's HID driver writes a keyboard's LEDs from a work queue, as
  // they are when it runs: a strobe cleared by the adapter and raised again
  // by the link within a few ms reached the adapter as no change at all
  // (measured on Xorg in a VM, a uhid keyboard as the adapter), which then
  // waited for a raise it had already had, and the transfer ran out of time.
  // The link's raise waits until the cleared strobe has been seen off this
  // long (the device backend holds its strobe edges as long).
  static constexpr auto kClearedStrobeHold = std::chrono::milliseconds(5);
  std::chrono::steady_clock::time_point strobe_cleared_at{};

  // Takes the conversation selection unless another client holds it, asked
  // and taken under a grab of the server: of two programs that ask at once,
  // exactly one goes on.
  bool TakeConversation();

  void GiveConversationBack();

  // Undoes Open's bindings: unlocks their modifiers (nothing else could any
  // more) and removes exactly the entries that Open added.
  void Unbind();
};

}  // namespace varnix
