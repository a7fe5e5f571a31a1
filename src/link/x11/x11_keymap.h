// The keyboard map as the backend reads and changes it: which modifier rows
// hold a key, setting the modifier map (retrying while a key is held), the
// wire form of an indicator map, and whether an indicator follows a lock.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <string>

namespace varnix::x11 {

unsigned ModifiersOfKey(const XModifierKeymap* map, KeyCode keycode);
bool ModifierRowEmpty(const XModifierKeymap* map, int modifier);
int SetModifierMappingRetrying(Display* display, XModifierKeymap* map);
// One indicator map as the XKB protocol carries it: 12 bytes.
void IndicatorMapWire(const XkbIndicatorMapRec& m, unsigned char wire[12]);
// Whether an indicator lights exactly while the modifiers key_mods are locked
// (or in effect, which a lock also makes them).
bool FollowsModifier(const XkbIndicatorMapRec& map, unsigned key_mods);
// "mod3, mod4 and mod5" for the rows first to last.
std::string ModifierList(int first, int last);
// The index of a one-bit mask.
int BitIndex(unsigned bit);

// Owns a modifier map from Xlib.
struct ModifierMap {
  XModifierKeymap* map;
  explicit ModifierMap(XModifierKeymap* m) : map(m) {}
  ModifierMap(const ModifierMap&) = delete;
  ModifierMap& operator=(const ModifierMap&) = delete;
  ~ModifierMap() {
    if (map != nullptr) XFreeModifiermap(map);
  }
};

}  // namespace varnix::x11
