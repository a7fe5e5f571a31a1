// A second, plain Xlib connection to the test display: the other keyboard.
// It presses lock keys through XTest and reads the indicators and the
// modifier map by itself, so that the tests check the backend against the
// server rather than against the backend's own view.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "link/lock_keys.h"

struct _XDisplay;

namespace varnix::x11test {

class X11Peer {
 public:
  // nullptr when the display cannot be opened.
  static std::unique_ptr<X11Peer> Connect(const std::string& display);
  ~X11Peer();
  X11Peer(const X11Peer&) = delete;
  X11Peer& operator=(const X11Peer&) = delete;

  // Presses and releases a lock key, then waits until the server has
  // handled both.
  void Toggle(Lock lock);
  // One press or release of a lock key, with a wait until it is handled.
  void Key(Lock lock, bool press);
  // Presses and releases keys in order, with one wait at the end.
  void ToggleAll(const std::vector<Lock>& locks);
  // The indicators "Num Lock", "Caps Lock", "Scroll Lock" as the server has them.
  LockState Locks();
  // Follows the indicators' changes from now on; ScrollLockChanges then
  // gives those of Scroll Lock the server has sent so far, each as the
  // server's time in ms and whether it went on.
  void WatchIndicators();
  struct IndicatorChange {
    unsigned long time;
    bool on;
  };
  std::vector<IndicatorChange> ScrollLockChanges();
  // Brings the locks to the wanted state by toggling the ones that differ.
  void SetLocks(LockState wanted);

  // An XKB indicator map: when the indicator lights.
  struct IndicatorMap {
    unsigned flags = 0, which_groups = 0, groups = 0, which_mods = 0, real_mods = 0, vmods = 0, ctrls = 0;
    friend bool operator==(const IndicatorMap&, const IndicatorMap&) = default;
  };
  IndicatorMap GetIndicatorMap(const char* name);
  void SetIndicatorMap(const char* name, const IndicatorMap& map);

  // The modifier map as keycodes per modifier row, rows concatenated.
  std::vector<unsigned char> ModifierMap();
  // The same as one set of keycodes per row, shift first.
  std::vector<std::set<unsigned char>> ModifierRows();
  // The modifier rows (bit 0 shift ... bit 7 mod5) that hold the key.
  unsigned ModifiersOfKey(Lock lock);
  // The core keyboard's locked modifiers.
  unsigned LockedModifiers();

  // Changes to the keymap, for the cases where a display cannot serve.
  unsigned char KeycodeOfKeysym(unsigned long keysym);
  // Adds a key to a modifier row (0 shift ... 7 mod5).
  bool AddToModifier(unsigned char keycode, int modifier);
  // Presses and releases a lock key on a keyboard of the server's own (not
  // the XTest one that every client's synthesized keys come from), as a user
  // at a real keyboard would. False when the server has none.
  bool ToggleOnOtherKeyboard(Lock lock);
  // Changes the server's input devices as a keyboard plugged in and pulled
  // out again does: a master device added and removed, each a hierarchy
  // change for every client that follows them. False when the server refuses.
  bool PlugAndUnplugAKeyboard();
  // That keyboard's own locked modifiers: a real X server keeps a lock state
  // for every keyboard (its LEDs show it) beside the core keyboard's. -1
  // when the server has no such keyboard.
  int LockedModifiersOfOtherKeyboard();
  // Takes a key off a modifier row.
  bool RemoveFromModifier(unsigned char keycode, int modifier);
  // Gives a key the one keysym.
  void SetKeysym(unsigned char keycode, unsigned long keysym);

 private:
  explicit X11Peer(_XDisplay* display) : display_(display) {}
  unsigned char Keycode(Lock lock);
  // The device id of a keyboard of the server's own, -1 when it has none.
  int OtherKeyboard();
  _XDisplay* display_;
};

}  // namespace varnix::x11test
