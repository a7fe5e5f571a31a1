// The X11 backend's shared names: the three lock keys with the X names that
// find their key and indicator, and the constants its parts share.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdint>

#include "link/lock_keys.h"

namespace varnix::x11 {

// The three lock keys, with the X names that find their key and their
// indicator.
struct LockKeyName {
  Lock lock;
  KeySym keysym;
  const char* keysym_name;
  const char* indicator_name;
};
inline constexpr LockKeyName kLockKeys[3] = {
    {Lock::Num, XK_Num_Lock, "Num_Lock", "Num Lock"},
    {Lock::Caps, XK_Caps_Lock, "Caps_Lock", "Caps Lock"},
    {Lock::Scroll, XK_Scroll_Lock, "Scroll_Lock", "Scroll Lock"},
};
inline constexpr int kScrollIndex = 2;

inline int LockIndex(Lock lock) {
  for (int i = 0; i < 3; ++i) {
    if (kLockKeys[i].lock == lock) return i;
  }
  return -1;
}

// Modifiers that a lock key without one may be bound to; the first five
// (shift, lock, control, mod1, mod2) have fixed meanings.
inline constexpr int kFirstFreeModifier = Mod3MapIndex;
inline const char* const kModifierNames[8] = {"shift", "lock", "control", "mod1", "mod2", "mod3", "mod4", "mod5"};

// A set of modifier rows changed while a key is held down is refused with
// MappingBusy; a few retries cover a key that is just being released.
inline constexpr int kMappingBusyRetries = 50;
inline constexpr auto kMappingBusyPause = std::chrono::milliseconds(20);

// How long a press waits for the same key, held by someone else, to come up.
inline constexpr auto kHeldKeyWait = std::chrono::milliseconds(250);

// A lock key held this long on the XTest keyboard, by the server's clock, is
// held by hand or by a tool (`xdotool key` holds it about 10 ms). The
// emulated adapter's own presses are told apart otherwise (see
// kAdapterTapProperty): a busy server may handle a release that went out
// together with its press many ms after it.
inline constexpr unsigned long kHeldPressMs = 5;

// The emulated adapter presses and releases a lock key under a grab of the
// server, between setting and deleting this property of the root window:
// every XTest press and release that a backend sees between the two
// notifications is the adapter's own, and nobody else's key can come in
// between, however late the server handles the release.
inline constexpr const char* kAdapterTapProperty = "VARNIX_ADAPTER_TAP";

// How long the exit watcher waits, after switching the locks off for a
// program that died in a conversation, for the adapter's answer to a pair
// the program had just sent, before it switches them off again: as long as
// a transaction's ending waits for the same.
inline constexpr long kAdapterAnswerWaitMs = 500;

// The selection that a program of ours owns for as long as it converses
// with the adapter: every program of ours on the display shares the same
// lock keys, and the server gives a selection to one client at a time (and
// takes it back when that client's connection goes, however it ends).
inline constexpr const char* kConversationSelection = "VARNIX_LOCK_KEYS_CONVERSATION";

}  // namespace varnix::x11
