// Whose lock-key presses and lock changes a conversation saw: this
// program's, the adapter's, or someone else's, who then disturbs it. The
// backend feeds it what the server reports (indicator changes, and where
// the server has XInput 2 each raw press and release with its device, and
// the adapter's taps); it calls nothing of X itself. Which keyboard the
// adapter is, and what of that outlives a conversation, is PressSources's
// part (x11_press_sources.h).
//
// The order of the hand-shake: the server reports every indicator change in
// its order, so the judge sees what a look now and then can miss. In a
// conversation only this program raises the strobe (the adapter only clears
// it), and while the strobe is down only this program changes Num Lock and
// Caps Lock (the adapter places its pairs under a raised strobe, before it
// clears it). A change that breaks either, not this program's own, is
// someone else's, whatever keyboard it came from.
//
// Held keys on the XTest keyboard: a press of a key that is already down on
// the same device is dropped by the server when the key is on a modifier, as
// every lock key is here: no event of any kind, no repeat, and it toggles
// nothing. That key's next release then is one of a key already up. On the
// XTest keyboard, which every client shares, that is how someone's held
// press shows when it swallows the adapter's press of the same key: the raw
// events bring one press and two releases. Neither this program nor the
// emulated adapter presses a key that is held, so within a conversation a
// release of a lock key that is up on its XTest keyboard (or a press of one
// that is down, as a key on no modifier would bring) means that someone else
// held a lock key. The keys are followed over the backend's life.
//
// Held for kHeldPressMs or more, a lock key on the XTest keyboard is held by
// someone else as well, whatever it swallows or not: the emulated adapter
// waits for a held key to come up, and someone's release then clears the
// strobe (or places a pair) where the adapter's press would have, one step
// early. Not so a key pressed and released within one of the adapter's taps
// (see kAdapterTapProperty): on a busy machine the server may handle that
// release, sent together with its press, 10 ms after it or more (measured
// on Xvfb under load), and nobody else's press or release can come in
// between.
#pragma once

#include <array>
#include <map>
#include <set>

#include "link/x11/x11_press_sources.h"

namespace varnix::x11 {

class DisturbanceJudge {
 public:
  // A conversation begins: nothing seen before it counts.
  void BeginConversation();
  // It ends: what it showed of the adapter's keyboard is kept when it ended
  // green and undisturbed, and forgotten otherwise.
  void EndConversation();
  // The conversation ended green.
  void ConversationSucceeded() { sources_.ConversationSucceeded(); }
  // Whether someone else has pressed the lock keys in this conversation.
  bool Disturbed() const { return order_broken_ || held_by_others_ || sources_.Disturbed(); }

  // This program pressed a lock key through XTest.
  void OwnPress() { sources_.OwnPress(); }
  // An indicator change of lock, to on or off, leaving the strobe up or
  // down; own: this program's own press or release made it.
  void Change(int lock, bool on, bool strobe_up_after, bool own);

  // A raw press or release of lock's key on the XTest keyboard with the
  // given device id, at the server's time in ms.
  void XtestKey(int device, int lock, bool press, unsigned long time);
  // A raw press of a lock key on another keyboard.
  void OtherPress(int device) { sources_.Press(false, device); }
  // The emulated adapter's tap begins or ends.
  void Tap(bool begins);
  // The input devices changed; xtest_devices are the XTest keyboards now.
  void DevicesChanged(const std::set<int>& xtest_devices);

 private:
  struct KeyOnXtest {
    bool down = false;
    unsigned long since = 0;  // the server's time of the press
    bool pressed_in_tap = false;
  };

  bool judging_ = false;
  bool order_broken_ = false;
  bool held_by_others_ = false;
  std::map<int, std::array<KeyOnXtest, 3>> xtest_keys_;  // by device
  bool in_adapter_tap_ = false;  // between the tap property's setting and its deletion
  PressSources sources_;
};

}  // namespace varnix::x11
