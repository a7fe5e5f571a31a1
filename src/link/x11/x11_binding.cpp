/*
 * Makes the three lock keys of an X display each act on a modifier and light their indicator, and
 * takes those changes back. EnsureLocksLight first puts unbound keys on empty modifier rows, then
 * redirects indicators that do not follow their key. What it changed is kept in bindings,
 * driven_indicators, original_maps and driven_maps. RestartWatcher hands a copy of that record to
 * the watcher, and Unbind works from it to restore what is still ours.
 */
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

bool X11LockKeys::Impl::EnsureLocksLight(std::string& error) {
  known_valid = false;  // what it changes may change what lights
  const std::string on = " on display " + name;
  // A lost connection makes the other calls fail too, so its message takes the place of the text
  // for the step that happened to notice.
  auto fail = [&](std::string text) {
    error = CheckLost() ? last_error : std::move(text);
    return false;
  };

  ModifierMap current(XGetModifierMapping(display));
  if (current.map == nullptr) return fail("cannot read the modifier map" + on);
  // A binding that someone else removed is no longer ours to undo.
  std::erase_if(bindings, [&](const Binding& b) {
    return (ModifiersOfKey(current.map, b.keycode) & (1u << b.modifier)) == 0;
  });
  std::vector<Binding> added;
  for (int i = 0; i < 3; ++i) {
    // A key that already has a modifier keeps it. Each insertion below shows at once in
    // current.map, so the next unbound key finds that row taken: if only rows 6 and 7 are empty,
    // the first key gets 6 and the second 7.
    if (ModifiersOfKey(current.map, keycodes[i]) != 0) continue;
    int modifier = kFirstFreeModifier;
    while (modifier < 8 && !ModifierRowEmpty(current.map, modifier)) ++modifier;
    if (modifier == 8) {
      return fail(std::string(kLockKeys[i].keysym_name) + " is on no modifier" + on + " and " +
                  ModifierList(kFirstFreeModifier, 7) + " are all in use, so it cannot be bound to one");
    }
    // Only the local copy changes here, so giving up on a later key leaves the server's map as it
    // was. The call may return a newly allocated map, so its result must replace the old pointer.
    current.map = XInsertModifiermapEntry(current.map, keycodes[i], modifier);
    added.push_back({i, keycodes[i], modifier});
  }
  if (!added.empty()) {
    const int result = SetModifierMappingRetrying(display, current.map);
    if (result != MappingSuccess) {
      return fail(std::string("cannot bind ") + kLockKeys[added.front().lock].keysym_name + " to " +
                  kModifierNames[added.front().modifier] + on +
                  (result == MappingBusy ? ": a key stays held down" : ": the server refused the modifier map"));
    }
    // Recorded only once the server has accepted the map, so that Unbind never removes an entry
    // that was not made.
    bindings.insert(bindings.end(), added.begin(), added.end());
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
    // Taken from the map with the new bindings in it, so a key bound just above has its modifier
    // here too.
    key_mods[i] = ModifiersOfKey(current.map, keycodes[i]);
    lock_mods[i] = key_mods[i];
    const int bit = BitIndex(indicator_bits[i]);
    XkbIndicatorMapRec& map = desc->indicators->maps[bit];
    if (FollowsModifier(map, key_mods[i])) continue;
    // Saved only the first time an indicator is driven. On a later call the server's map is no
    // longer the one found at the start, and saving it would lose what Unbind has to put back.
    if ((driven_indicators & (1u << bit)) == 0) original_maps[bit] = map;
    // Negation keeps the lowest set bit: for 0x90, ~0x90 + 1 ends in 0x70, and 0x90 & 0x70 gives
    // 0x10.
    const unsigned char mod = static_cast<unsigned char>(key_mods[i] & (~key_mods[i] + 1));  // the lowest one
    map.flags = static_cast<unsigned char>(map.flags & ~XkbIM_NoAutomatic);
    map.which_groups = 0;
    map.groups = 0;
    // Locked, not merely held: the light must show the lock's state and not the key being down.
    // Groups and controls are zeroed so that nothing else can light it.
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
    driven_indicators |= drive;
    if (XkbGetIndicatorMap(display, drive, desc.get()) != Success) return fail("cannot read the indicator map" + on);
    // Kept as the server reports them, not as they were sent, because Unbind compares them with a
    // later reading to tell whether the map is still ours.
    for (int bit = 0; bit < XkbNumIndicators; ++bit)
      if ((drive & (1u << bit)) != 0) driven_maps[bit] = desc->indicators->maps[bit];
    for (int i = 0; i < 3; ++i) {
      if (FollowsModifier(desc->indicators->maps[BitIndex(indicator_bits[i])], key_mods[i])) continue;
      return fail(std::string("the \"") + kLockKeys[i].indicator_name + "\" indicator" + on +
                  " cannot be made to follow the " + kLockKeys[i].keysym_name + " key");
    }
  }
  if (!added.empty() || drive != 0) RestartWatcher();
  if (CheckLost()) return fail("");
  return true;
}

// Compares each slave keyboard's own modifiers for the lock keys with the core map, and sends the
// core map again, unchanged, if one differs. One mismatch is enough, since the whole map is
// written at once. Failures are not reported.
void X11LockKeys::Impl::ShareLockModifiers() {
  if (xi_opcode < 0) return;  // no XInput 2: the keyboards cannot be asked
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
    for (const KeyCode keycode : keycodes) {
      // The device's modmap ends at max_key_code, so a higher keycode must not index it.
      if (keycode > desc->max_key_code) continue;
      if (desc->map->modmap[keycode] != ModifiersOfKey(core.map, keycode)) differs = true;
    }
  }
  if (info != nullptr) XIFreeDeviceInfo(info);
  if (differs) SetModifierMappingRetrying(display, core.map);
}

// The plan is a snapshot, so a change to the bindings or driven maps reaches the watcher only
// through a new start.
void X11LockKeys::Impl::RestartWatcher() {
  watcher.Dismiss();
  UndoPlan plan;
  plan.driven = driven_indicators;
  for (int bit = 0; bit < XkbNumIndicators; ++bit) {
    if ((driven_indicators & (1u << bit)) == 0) continue;
    IndicatorMapWire(original_maps[bit], plan.original_maps[bit]);
    IndicatorMapWire(driven_maps[bit], plan.driven_maps[bit]);
  }
  plan.xkb_opcode = xkb_opcode;
  for (int i = 0; i < 3; ++i) plan.lock_keycodes[i] = keycodes[i];
  for (const Binding& b : bindings) {
    // The plan takes at most three bindings, one for each lock key.
    if (plan.added_count == 3) break;
    plan.added[plan.added_count++] = {b.keycode, b.modifier};
  }
  plan.in_conversation = in_conversation;
  watcher.Start(name, std::move(plan));
}

void X11LockKeys::Impl::Unbind() {
  if (driven_indicators != 0) {
    std::unique_ptr<XkbDescRec, void (*)(XkbDescPtr)> desc(XkbGetMap(display, 0, XkbUseCoreKbd),
                                                             [](XkbDescPtr d) { XkbFreeKeyboard(d, 0, True); });
    if (desc != nullptr && XkbGetIndicatorMap(display, driven_indicators, desc.get()) == Success &&
        desc->indicators != nullptr) {
      // An indicator that someone has given another map meanwhile keeps it.
      unsigned restore = 0;
      for (int bit = 0; bit < XkbNumIndicators; ++bit) {
        if ((driven_indicators & (1u << bit)) == 0) continue;
        unsigned char now[12], ours[12];
        IndicatorMapWire(desc->indicators->maps[bit], now);
        IndicatorMapWire(driven_maps[bit], ours);
        if (std::memcmp(now, ours, 12) != 0) continue;
        desc->indicators->maps[bit] = original_maps[bit];
        restore |= 1u << bit;
      }
      desc->device_spec = XkbUseCoreKbd;  // see EnsureLocksLight
      if (restore != 0) XkbSetIndicatorMap(display, restore, desc.get());
    }
    // Forgotten even when the maps could not be read, so a second call does not try again.
    driven_indicators = 0;
  }
  if (bindings.empty()) {
    XSync(display, False);
    return;
  }
  unsigned mods = 0;
  for (const Binding& b : bindings) mods |= 1u << b.modifier;
  XkbStateRec state{};
  // Must come before the keys leave their modifiers: afterwards a press could no longer unlock
  // them, and they would stay locked. Bindings on rows 4 and 7 give the mask 0x90, and only those
  // bits are cleared.
  if (XkbGetState(display, XkbUseCoreKbd, &state) == Success && (state.locked_mods & mods) != 0) {
    XkbLockModifiers(display, XkbUseCoreKbd, mods, 0);
  }
  // Read afresh, so that changes others have made to the map since the binding survive; only our
  // own entries are deleted.
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map != nullptr) {
    for (const Binding& b : bindings) map = XDeleteModifiermapEntry(map, b.keycode, b.modifier);
    SetModifierMappingRetrying(display, map);
    XFreeModifiermap(map);
  }
  // Waits until the server has processed the requests above, so the restored state is in place on
  // return.
  XSync(display, False);
  bindings.clear();
}

}  // namespace varnix
