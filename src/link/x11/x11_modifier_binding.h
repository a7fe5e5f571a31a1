// Every lock key made to light its indicator, and given back: a stock X
// server (Xvfb among them) leaves Scroll_Lock on no modifier, and pressing it
// then lights nothing. Such a key is bound to a free modifier among
// mod3..mod5 (as `xmodmap -e "add mod3 = Scroll_Lock"` would), and an
// indicator that follows no modifier of its key is made to follow the key's
// lock, for as long as the backend lives; Unbind undoes exactly that, and
// the exit watcher's plan does it should the process die first.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "link/x11/x11_connection.h"
#include "link/x11/x11_exit_watcher.h"

namespace varnix::x11 {

class ModifierBinding {
 public:
  // keycodes and indicator_bits: the three lock keys' codes and indicator
  // bits, filled in before Ensure.
  ModifierBinding(Connection& connection, const KeyCode (&keycodes)[3], const unsigned (&indicator_bits)[3])
      : connection_(connection), keycodes_(keycodes), indicator_bits_(indicator_bits) {}

  // Binds each lock key that is on no modifier to a free one and drives each
  // indicator that follows no modifier of its key. Runs at start and
  // whenever the modifier map changes. False with a reason when it cannot;
  // changed tells whether it bound or drove anything now.
  bool Ensure(std::string& error, bool& changed);

  // A keyboard plugged in after the modifier map was changed (by the user's
  // xmodmap, or by a backend of ours) starts with the keymap that the server
  // gives every new keyboard, and the server writes each keyboard's LEDs
  // from that keyboard's own lock state and indicators: an adapter plugged
  // in after Scroll_Lock was put on mod3 never saw its Scroll Lock LED
  // light when mod3 was locked (measured on Xorg), and every transfer ended
  // "not connected". Where a keyboard (as XInput 2 lists them) holds a lock
  // key on other modifiers than the core keyboard, the core keyboard's
  // modifier map is set again, which the server applies to every keyboard
  // attached to it.
  void ShareWithEveryKeyboard();

  // Undoes what Ensure did: an indicator that someone gave another map
  // meanwhile keeps it; the bound modifiers are unlocked (nothing else could
  // any more) and exactly the entries added are removed.
  void Unbind();

  // The modifiers that lock's key locks, which its indicator follows: what
  // the link's own toggles lock and unlock.
  unsigned lock_mods(int lock) const { return lock_mods_[lock]; }
  // Whether lock's key is bound by this backend.
  bool Bound(int lock) const;
  // What the exit watcher must undo: the driven indicators and the bindings.
  void AddToPlan(UndoPlan& plan) const;

 private:
  struct Binding {
    int lock;  // index into kLockKeys
    KeyCode keycode;
    int modifier;
  };

  Connection& connection_;
  const KeyCode (&keycodes_)[3];
  const unsigned (&indicator_bits_)[3];
  unsigned lock_mods_[3] = {0, 0, 0};
  std::vector<Binding> bindings_;
  // Indicators that followed no modifier of their key and are driven by its
  // lock while the backend lives, with their maps from before.
  unsigned driven_indicators_ = 0;
  XkbIndicatorMapRec original_maps_[XkbNumIndicators] = {};
  XkbIndicatorMapRec driven_maps_[XkbNumIndicators] = {};  // as the server has them from the backend
};

}  // namespace varnix::x11
