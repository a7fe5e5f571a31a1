/*
 * Treats an Xlib modifier map as eight rows of max_keypermod keycodes, in one flat array, to find
 * the rows of a key, test a row for use and set the map with retries. Beside that it packs an XKB
 * indicator map into protocol bytes and turns modifier bits and row numbers into indexes, masks or
 * text. No state is kept between calls, and only setting the map talks to the server.
 */
#include "link/x11/x11_keymap.h"

#include <cstring>
#include <thread>

#include "link/x11/x11_names.h"

namespace varnix::x11 {

// ---------------------------------------------------------------------------
// The modifier map.

unsigned ModifiersOfKey(const XModifierKeymap* map, KeyCode keycode) {
  unsigned mods = 0;
  for (int m = 0; m < 8; ++m) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      // With 4 keys per row, slot 9 lies in row 2 and gives the mask 4. A key on several rows
      // collects the bit of each.
      if (map->modifiermap[m * map->max_keypermod + k] == keycode) mods |= 1u << m;
    }
  }
  return mods;
}

bool ModifierRowEmpty(const XModifierKeymap* map, int modifier) {
  for (int k = 0; k < map->max_keypermod; ++k) {
    if (map->modifiermap[modifier * map->max_keypermod + k] != 0) return false;
  }
  return true;
}

int SetModifierMappingRetrying(Display* display, XModifierKeymap* map) {
  int result = MappingFailed;
  for (int attempt = 0; attempt < kMappingBusyRetries; ++attempt) {
    result = XSetModifierMapping(display, map);
    // Only a busy answer is tried again; if every try is busy, the caller gets MappingBusy.
    if (result != MappingBusy) break;
    std::this_thread::sleep_for(kMappingBusyPause);
  }
  return result;
}

// One indicator map as the XKB protocol carries it: 12 bytes.
void IndicatorMapWire(const XkbIndicatorMapRec& m, unsigned char wire[12]) {
  const unsigned char head[6] = {m.flags, m.which_groups, m.groups, m.which_mods, m.mods.mask, m.mods.real_mods};
  std::memcpy(wire, head, 6);
  const std::uint16_t vmods = m.mods.vmods;
  const std::uint32_t ctrls = m.ctrls;
  std::memcpy(&wire[6], &vmods, 2);
  std::memcpy(&wire[8], &ctrls, 4);
}

// Whether an indicator lights exactly while the modifiers key_mods are locked
// (or in effect, which a lock also makes them).
bool FollowsModifier(const XkbIndicatorMapRec& map, unsigned key_mods) {
  return (map.flags & XkbIM_NoAutomatic) == 0 && (map.which_mods & (XkbIM_UseLocked | XkbIM_UseEffective)) != 0 &&
         (map.mods.mask & key_mods) != 0;
}

std::string ModifierList(int first, int last) {
  std::string text;
  for (int m = first; m <= last; ++m) {
    if (!text.empty()) text += m == last ? " and " : ", ";
    text += kModifierNames[m];
  }
  return text;
}


// Mask 8 gives 3. The search stops at 31, so 0 or a mask of several bits also gives 31.
int BitIndex(unsigned bit) {
  int index = 0;
  while (index < 31 && (1u << index) != bit) ++index;
  return index;
}

}  // namespace varnix::x11
