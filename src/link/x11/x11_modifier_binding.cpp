/*
 * Gives lock keys without a modifier a free row in the server's modifier map, and rewrites
 * indicator maps that don't follow their key. Ensure works on one fetched copy of the modifier map
 * and records the bindings it added and the driven indicators' maps from before and after. Unbind,
 * Bound and AddToPlan rely on those records rather than working out again what was changed, so a
 * record must match what the server accepted. ShareWithEveryKeyboard uses none of them and
 * compares live maps only.
 */
#include "link/x11/x11_modifier_binding.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "link/x11/x11_keymap.h"
#include "link/x11/x11_names.h"

namespace varnix::x11 {

bool ModifierBinding::Ensure(std::string& error, bool& changed) {
  changed = false;
  Display* display = connection_.display;
  const std::string on = " on display " + connection_.name;
  // A lost connection makes any request here fail, so its own error takes precedence over the text
  // of the step that noticed it.
  auto fail = [&](std::string text) {
    error = connection_.CheckLost() ? connection_.last_error : std::move(text);
    return false;
  };

  ModifierMap current(XGetModifierMapping(display));
  if (current.map == nullptr) return fail("cannot read the modifier map" + on);
  // A binding that someone else removed is no longer ours to undo.
  std::erase_if(bindings_, [&](const Binding& b) {
    return (ModifiersOfKey(current.map, b.keycode) & (1u << b.modifier)) == 0;
  });
  std::vector<Binding> added;
  for (int i = 0; i < 3; ++i) {
    // The test reads the working copy, which already holds the rows given out earlier in this
    // loop, so two keys never get the same free row. With mod3 in use and mod4 empty, the search
    // passes index 5 and stops at 6.
    if (ModifiersOfKey(current.map, keycodes_[i]) != 0) continue;
    int modifier = kFirstFreeModifier;
    while (modifier < 8 && !ModifierRowEmpty(current.map, modifier)) ++modifier;
    if (modifier == 8) {
      return fail(std::string(kLockKeys[i].keysym_name) + " is on no modifier" + on + " and " +
                  ModifierList(kFirstFreeModifier, 7) + " are all in use, so it cannot be bound to one");
    }
    // Xlib may return a newly allocated map when the old one has no room, so the result has to
    // replace the pointer.
    current.map = XInsertModifiermapEntry(current.map, keycodes_[i], modifier);
    added.push_back({i, keycodes_[i], modifier});
  }
  if (!added.empty()) {
    const int result = SetModifierMappingRetrying(display, current.map);
    if (result != MappingSuccess) {
      return fail(std::string("cannot bind ") + kLockKeys[added.front().lock].keysym_name + " to " +
                  kModifierNames[added.front().modifier] + on +
                  (result == MappingBusy ? ": a key stays held down" : ": the server refused the modifier map"));
    }
    // Recorded only after the server took the map, so that Unbind never deletes an entry that was
    // refused.
    bindings_.insert(bindings_.end(), added.begin(), added.end());
  }

  // Each indicator must follow its key's locked modifier. One that does
  // not (a keymap whose Scroll Lock indicator shows something else) is made
  // to, for as long as the backend lives.
  std::unique_ptr<XkbDescRec, void (*)(XkbDescPtr)> desc(XkbGetMap(display, 0, XkbUseCoreKbd),
                                                           [](XkbDescPtr d) { XkbFreeKeyboard(d, 0, True); });
  if (desc == nullptr || XkbGetIndicatorMap(display, XkbAllIndicatorsMask, desc.get()) != Success ||
      desc->indicators == nullptr) {
    return fail("cannot read the indicator map" + on);
  }
  unsigned key_mods[3];
  unsigned drive = 0;
  for (int i = 0; i < 3; ++i) {
    // The working copy includes the entries just added, so a newly bound key already shows its
    // modifier here.
    key_mods[i] = ModifiersOfKey(current.map, keycodes_[i]);
    lock_mods_[i] = key_mods[i];
    const int bit = BitIndex(indicator_bits_[i]);
    XkbIndicatorMapRec& map = desc->indicators->maps[bit];
    if (FollowsModifier(map, key_mods[i])) continue;
    // The first map saved for an indicator stays: when a later call has to drive it again, Unbind
    // still goes back to the one from before the first time.
    if ((driven_indicators_ & (1u << bit)) == 0) original_maps_[bit] = map;
    // ANDing with the two's complement keeps the lowest set bit: a key on mod2 and mod3 has 0x30,
    // which gives 0x10.
    const unsigned char mod = static_cast<unsigned char>(key_mods[i] & (~key_mods[i] + 1));  // the lowest one
    // With this flag set the server would not change the indicator along with the keyboard state.
    // Groups and controls are cleared below so that nothing but the locked modifier lights it.
    map.flags = static_cast<unsigned char>(map.flags & ~XkbIM_NoAutomatic);
    map.which_groups = 0;
    map.groups = 0;
    map.which_mods = XkbIM_UseLocked;
    map.mods.real_mods = mod;
    map.mods.vmods = 0;
    map.mods.mask = mod;
    map.ctrls = 0;
    drive |= 1u << bit;
  }
  if (drive != 0) {
    // Reading through XkbGetMap may leave the description on the core
    // keyboard's own id; a map set through that id is stored but never
    // lights the indicator (measured on Xvfb), one set through the core
    // keyboard's alias works.
    desc->device_spec = XkbUseCoreKbd;
    XkbSetIndicatorMap(display, drive, desc.get());
    driven_indicators_ |= drive;
    // Reading back serves two ends: Unbind later compares against the map as the server holds it,
    // and the loop below checks that the change really took.
    if (XkbGetIndicatorMap(display, drive, desc.get()) != Success) return fail("cannot read the indicator map" + on);
    for (int bit = 0; bit < XkbNumIndicators; ++bit)
      if ((drive & (1u << bit)) != 0) driven_maps_[bit] = desc->indicators->maps[bit];
    for (int i = 0; i < 3; ++i) {
      if (FollowsModifier(desc->indicators->maps[BitIndex(indicator_bits_[i])], key_mods[i])) continue;
      return fail(std::string("the \"") + kLockKeys[i].indicator_name + "\" indicator" + on +
                  " cannot be made to follow the " + kLockKeys[i].keysym_name + " key");
    }
  }
  changed = !added.empty() || drive != 0;
  return true;
}

void ModifierBinding::ShareWithEveryKeyboard() {
  Display* display = connection_.display;
  ModifierMap core(XGetModifierMapping(display));
  if (core.map == nullptr) return;
  bool differs = false;
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(display, XIAllDevices, &count);
  for (int i = 0; info != nullptr && i < count && !differs; ++i) {
    if (info[i].use != XISlaveKeyboard) continue;
    std::unique_ptr<XkbDescRec, void (*)(XkbDescPtr)> desc(
        XkbGetMap(display, XkbModifierMapMask, static_cast<unsigned>(info[i].deviceid)),
        [](XkbDescPtr d) { XkbFreeKeyboard(d, 0, True); });
    if (desc == nullptr || desc->map == nullptr || desc->map->modmap == nullptr) continue;
    for (const KeyCode keycode : keycodes_) {
      // The modifier array ends at this keyboard's highest keycode, so a larger one must not be
      // used as an index.
      if (keycode > desc->max_key_code) continue;
      // Both sides are masks with one bit per modifier, so a key that has an extra modifier, or
      // lacks one, counts as different too.
      if (desc->map->modmap[keycode] != ModifiersOfKey(core.map, keycode)) differs = true;
    }
  }
  if (info != nullptr) XIFreeDeviceInfo(info);
  if (differs) SetModifierMappingRetrying(display, core.map);
}

// Indicators go back first, then the locks are released, and the map entries are removed last.
// Both records are empty afterwards, so a second call changes nothing.
void ModifierBinding::Unbind() {
  Display* display = connection_.display;
  if (driven_indicators_ != 0) {
    std::unique_ptr<XkbDescRec, void (*)(XkbDescPtr)> desc(XkbGetMap(display, 0, XkbUseCoreKbd),
                                                             [](XkbDescPtr d) { XkbFreeKeyboard(d, 0, True); });
    if (desc != nullptr && XkbGetIndicatorMap(display, driven_indicators_, desc.get()) == Success &&
        desc->indicators != nullptr) {
      // An indicator that someone has given another map meanwhile keeps it.
      unsigned restore = 0;
      for (int bit = 0; bit < XkbNumIndicators; ++bit) {
        if ((driven_indicators_ & (1u << bit)) == 0) continue;
        unsigned char now[12], ours[12];
        // Both maps go through the same 12-byte form, so equal bytes mean that the server still
        // holds what Ensure set.
        IndicatorMapWire(desc->indicators->maps[bit], now);
        IndicatorMapWire(driven_maps_[bit], ours);
        if (std::memcmp(now, ours, 12) != 0) continue;
        desc->indicators->maps[bit] = original_maps_[bit];
        restore |= 1u << bit;
      }
      desc->device_spec = XkbUseCoreKbd;  // see Ensure
      if (restore != 0) XkbSetIndicatorMap(display, restore, desc.get());
    }
    driven_indicators_ = 0;
  }
  if (bindings_.empty()) {
    // Waits until the server has handled the requests queued above, even with no binding to
    // remove.
    XSync(display, False);
    return;
  }
  unsigned mods = 0;
  for (const Binding& b : bindings_) mods |= 1u << b.modifier;
  XkbStateRec state{};
  // Must come before the entries are deleted, while the key still belongs to the modifier. Only
  // the bound modifiers are affected; other locks stay as they are.
  if (XkbGetState(display, XkbUseCoreKbd, &state) == Success && (state.locked_mods & mods) != 0) {
    XkbLockModifiers(display, XkbUseCoreKbd, mods, 0);
  }
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map != nullptr) {
    for (const Binding& b : bindings_) map = XDeleteModifiermapEntry(map, b.keycode, b.modifier);
    SetModifierMappingRetrying(display, map);
    XFreeModifiermap(map);
  }
  XSync(display, False);
  bindings_.clear();
}

bool ModifierBinding::Bound(int lock) const {
  return std::any_of(bindings_.begin(), bindings_.end(), [&](const Binding& b) { return b.lock == lock; });
}

void ModifierBinding::AddToPlan(UndoPlan& plan) const {
  plan.driven = driven_indicators_;
  for (int bit = 0; bit < XkbNumIndicators; ++bit) {
    if ((driven_indicators_ & (1u << bit)) == 0) continue;
    // Maps are copied only for driven bits, so plan.driven tells which entries this call filled.
    IndicatorMapWire(original_maps_[bit], plan.original_maps[bit]);
    IndicatorMapWire(driven_maps_[bit], plan.driven_maps[bit]);
  }
  for (const Binding& b : bindings_) {
    if (plan.added_count == 3) break;
    plan.added[plan.added_count++] = {b.keycode, b.modifier};
  }
}

}  // namespace varnix::x11
