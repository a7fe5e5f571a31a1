/*
 * Drives and inspects an X server's keyboard over a connection of its own: it fakes key presses
 * through XTest, reads indicators and modifier state through XKB, and edits the modifier, keysym
 * and indicator maps. Lock states are read from the named indicators, while keys are found by
 * keysym. Methods that change the server's state sync before they report success, so a following
 * read, from this connection or another, sees the result. Indicator events arrive only after
 * WatchIndicators, and ScrollLockChanges then drains them.
 */
#include "x11_peer.h"

#include <cstring>

#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace varnix::x11test {

// Returns null when the display can't be opened. Otherwise the peer owns the connection and its
// destructor closes it.
std::unique_ptr<X11Peer> X11Peer::Connect(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return nullptr;
  return std::unique_ptr<X11Peer>(new X11Peer(d));
}

X11Peer::~X11Peer() { XCloseDisplay(display_); }

unsigned char X11Peer::Keycode(Lock lock) {
  const KeySym sym = lock == Lock::Num ? XK_Num_Lock : lock == Lock::Caps ? XK_Caps_Lock : XK_Scroll_Lock;
  return XKeysymToKeycode(display_, sym);
}

void X11Peer::Toggle(Lock lock) { ToggleAll({lock}); }

// Sends one half of a keystroke, so after a press the server regards the key as held until a
// second call releases it.
void X11Peer::Key(Lock lock, bool press) {
  XTestFakeKeyEvent(display_, Keycode(lock), press ? True : False, CurrentTime);
  XSync(display_, False);
}

// Queues all press and release pairs before the one sync. A lock listed twice is toggled twice,
// and an empty list only syncs.
void X11Peer::ToggleAll(const std::vector<Lock>& locks) {
  for (Lock lock : locks) {
    XTestFakeKeyEvent(display_, Keycode(lock), True, CurrentTime);
    XTestFakeKeyEvent(display_, Keycode(lock), False, CurrentTime);
  }
  XSync(display_, False);
}

// Each indicator is asked for in its own round trip, so a change made meanwhile by another client
// can show in one field and not in another. An indicator that can't be read counts as off.
LockState X11Peer::Locks() {
  auto on = [&](const char* name) {
    Bool state = False;
    const Atom atom = XInternAtom(display_, name, False);
    XkbGetNamedIndicator(display_, atom, nullptr, &state, nullptr, nullptr);
    return state == True;
  };
  LockState s;
  s.num = on("Num Lock");
  s.caps = on("Caps Lock");
  s.scroll = on("Scroll Lock");
  return s;
}

// Call this before the change to be observed, as the server sends no events for earlier ones. The
// sync puts the selection into effect before returning.
void X11Peer::WatchIndicators() {
  XkbSelectEventDetails(display_, XkbUseCoreKbd, XkbIndicatorStateNotify, XkbAllIndicatorsMask, XkbAllIndicatorsMask);
  XSync(display_, False);
}

std::vector<X11Peer::IndicatorChange> X11Peer::ScrollLockChanges() {
  int opcode = 0, event_base = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  XkbQueryExtension(display_, &opcode, &event_base, &error_base, &major, &minor);
  int index = -1;
  XkbGetNamedIndicator(display_, XInternAtom(display_, "Scroll Lock", False), &index, nullptr, nullptr, nullptr);
  // An index of 2 gives bit 4, which is then tested against the event's masks. Without such an
  // indicator the bit is 0, so every event is filtered out and the result is empty.
  const unsigned bit = index >= 0 ? 1u << index : 0;
  // Brings in events the server has already generated. The loop below empties the whole queue,
  // unrelated events included, so a second call reports only later changes.
  XSync(display_, False);
  std::vector<IndicatorChange> changes;
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type != event_base + XkbEventCode) continue;
    const auto* xkb = reinterpret_cast<const XkbEvent*>(&event);
    if (xkb->any.xkb_type != XkbIndicatorStateNotify || (xkb->indicators.changed & bit) == 0) continue;
    changes.push_back({xkb->indicators.time, (xkb->indicators.state & bit) != 0});
  }
  return changes;
}

// A key press can only flip a lock, so just the locks that differ are pressed: with Num on and
// Caps off, asking for both off presses Num alone.
void X11Peer::SetLocks(LockState wanted) {
  const LockState now = Locks();
  std::vector<Lock> keys;
  if (now.num != wanted.num) keys.push_back(Lock::Num);
  if (now.caps != wanted.caps) keys.push_back(Lock::Caps);
  if (now.scroll != wanted.scroll) keys.push_back(Lock::Scroll);
  ToggleAll(keys);
}

X11Peer::IndicatorMap X11Peer::GetIndicatorMap(const char* name) {
  XkbIndicatorMapRec m{};
  XkbGetNamedIndicator(display_, XInternAtom(display_, name, False), nullptr, nullptr, &m, nullptr);
  return {m.flags, m.which_groups, m.groups, m.which_mods, m.mods.real_mods, m.mods.vmods, m.ctrls};
}

void X11Peer::SetIndicatorMap(const char* name, const IndicatorMap& map) {
  XkbIndicatorMapRec m{};
  m.flags = static_cast<unsigned char>(map.flags);
  m.which_groups = static_cast<unsigned char>(map.which_groups);
  m.groups = static_cast<unsigned char>(map.groups);
  m.which_mods = static_cast<unsigned char>(map.which_mods);
  m.mods.real_mods = static_cast<unsigned char>(map.real_mods);
  m.mods.mask = static_cast<unsigned char>(map.real_mods);
  m.mods.vmods = static_cast<unsigned short>(map.vmods);
  m.ctrls = map.ctrls;
  // The three False arguments leave the indicator's on or off state alone and create no new
  // indicator for an unknown name.
  XkbSetNamedIndicator(display_, XInternAtom(display_, name, False), False, False, False, &m);
  XSync(display_, False);
}

// Flattens the eight rows into one list, each closed by a 0, which is no valid keycode: rows {50,
// 62} and {66} give 50, 62, 0, 66, 0. Order within a row still counts, unlike in ModifierRows.
std::vector<unsigned char> X11Peer::ModifierMap() {
  XModifierKeymap* map = XGetModifierMapping(display_);
  std::vector<unsigned char> rows;
  // Rows are compared without their padding, which may grow or shrink.
  for (int m = 0; m < 8; ++m) {
    std::vector<unsigned char> row;
    for (int k = 0; k < map->max_keypermod; ++k) {
      const unsigned char code = map->modifiermap[m * map->max_keypermod + k];
      if (code != 0) row.push_back(code);
    }
    rows.insert(rows.end(), row.begin(), row.end());
    rows.push_back(0);  // row separator
  }
  XFreeModifiermap(map);
  return rows;
}

// Sets one bit for each modifier row that holds the key, so a key in row 4 gives 16.
unsigned X11Peer::ModifiersOfKey(Lock lock) {
  const unsigned char code = Keycode(lock);
  XModifierKeymap* map = XGetModifierMapping(display_);
  unsigned mods = 0;
  for (int m = 0; m < 8; ++m) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[m * map->max_keypermod + k] == code) mods |= 1u << m;
    }
  }
  XFreeModifiermap(map);
  return mods;
}

unsigned char X11Peer::KeycodeOfKeysym(unsigned long keysym) { return XKeysymToKeycode(display_, keysym); }

bool X11Peer::AddToModifier(unsigned char keycode, int modifier) {
  XModifierKeymap* map = XGetModifierMapping(display_);
  // Inserting may free the map and return a larger one, so the result must replace the old
  // pointer.
  map = XInsertModifiermapEntry(map, keycode, modifier);
  // The server can refuse the mapping, for example while an affected key is held down; the caller
  // then gets false.
  const bool ok = XSetModifierMapping(display_, map) == MappingSuccess;
  XFreeModifiermap(map);
  XSync(display_, False);
  return ok;
}

std::vector<std::set<unsigned char>> X11Peer::ModifierRows() {
  XModifierKeymap* map = XGetModifierMapping(display_);
  std::vector<std::set<unsigned char>> rows(8);
  for (int m = 0; m < 8; ++m)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (const unsigned char code = map->modifiermap[m * map->max_keypermod + k]; code != 0) rows[m].insert(code);
  XFreeModifiermap(map);
  return rows;
}

// Finds a slave keyboard other than the XTEST one, through which Key and ToggleAll send. With
// several, the last listed wins; with none, the result is -1.
int X11Peer::OtherKeyboard() {
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(display_, XIAllDevices, &count);
  int id = -1;
  for (int i = 0; info != nullptr && i < count; ++i)
    if (info[i].use == XISlaveKeyboard && std::strstr(info[i].name, "XTEST") == nullptr) id = info[i].deviceid;
  if (info != nullptr) XIFreeDeviceInfo(info);
  return id;
}

int X11Peer::LockedModifiersOfOtherKeyboard() {
  const int id = OtherKeyboard();
  if (id < 0) return -1;
  XkbStateRec state{};
  if (XkbGetState(display_, static_cast<unsigned>(id), &state) != Success) return -1;
  return state.locked_mods;
}

// True means the press and release were sent, not that the lock changed.
bool X11Peer::ToggleOnOtherKeyboard(Lock lock) {
  const int id = OtherKeyboard();
  if (id < 0) return false;
  XDevice* device = XOpenDevice(display_, static_cast<XID>(id));
  if (device == nullptr) return false;
  const KeyCode code = Keycode(lock);
  XTestFakeDeviceKeyEvent(display_, device, code, True, nullptr, 0, CurrentTime);
  XTestFakeDeviceKeyEvent(display_, device, code, False, nullptr, 0, CurrentTime);
  XSync(display_, False);
  XCloseDevice(display_, device);
  return true;
}

bool X11Peer::PlugAndUnplugAKeyboard() {
  // Xlib takes the name as a non-const char pointer, hence an array and not a literal.
  static char name[] = "varnix-plugged";
  XIAddMasterInfo add{};
  add.type = XIAddMaster;
  add.name = name;
  add.send_core = True;
  add.enable = True;
  if (XIChangeHierarchy(display_, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1) != Success) return false;
  XSync(display_, False);
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(display_, XIAllMasterDevices, &count);
  int id = -1;
  // The server makes a pointer and keyboard pair from one name and appends the kind to each, so
  // the keyboard half is found by its full name.
  for (int i = 0; info != nullptr && i < count; ++i)
    if (info[i].use == XIMasterKeyboard && std::strcmp(info[i].name, "varnix-plugged keyboard") == 0) id = info[i].deviceid;
  if (info != nullptr) XIFreeDeviceInfo(info);
  if (id < 0) return false;
  // Removing the keyboard half takes its paired pointer along. With XIFloating, attached slaves
  // are left floating, so no other master need be named.
  XIRemoveMasterInfo remove{};
  remove.type = XIRemoveMaster;
  remove.deviceid = id;
  remove.return_mode = XIFloating;
  const bool ok =
      XIChangeHierarchy(display_, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1) == Success;
  XSync(display_, False);
  return ok;
}

bool X11Peer::RemoveFromModifier(unsigned char keycode, int modifier) {
  XModifierKeymap* map = XGetModifierMapping(display_);
  // Deleting blanks the key's slot in its row; ModifierMap and ModifierRows skip such zeros.
  map = XDeleteModifiermapEntry(map, keycode, modifier);
  const bool ok = XSetModifierMapping(display_, map) == MappingSuccess;
  XFreeModifiermap(map);
  XSync(display_, False);
  return ok;
}

void X11Peer::SetKeysym(unsigned char keycode, unsigned long keysym) {
  KeySym sym = keysym;
  XChangeKeyboardMapping(display_, keycode, 1, &sym, 1);
  XSync(display_, False);
}

// Gives 0 when the query fails, whereas LockedModifiersOfOtherKeyboard gives -1.
unsigned X11Peer::LockedModifiers() {
  XkbStateRec state{};
  XkbGetState(display_, XkbUseCoreKbd, &state);
  return state.locked_mods;
}

}  // namespace varnix::x11test
