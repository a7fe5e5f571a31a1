// Who pressed the lock keys during a conversation, and what that tells about
// which keyboard the adapter is. The X11 backend feeds it the lock-key
// presses that XInput 2 reports, each with the device it came from; it knows
// nothing of X itself.
//
// Every client's XTest events come from the one XTest keyboard, an
// emulator's among them (the link's own toggles press no key, but the other
// side's view of the backend presses through XTest); a real adapter is a
// keyboard of its own. Within a conversation the presses of the lock keys must come from
// this program and from the adapter only: a press from any other keyboard is
// a disturbance. Which one the adapter is follows from what answers: XTest
// presses beyond this program's own mean an emulator on the XTest keyboard
// (then no other keyboard may press); otherwise the one other keyboard that
// pressed is the adapter, and two others in one conversation are one too
// many.
//
// What a conversation that ended green showed (the adapter answered all
// through it, and nobody else pressed) is kept for the next ones: then a
// press from any other keyboard disturbs them from its first press, even one
// that breaks no order of the hand-shake. It never outlives that evidence:
// it is forgotten when the input devices change (a real adapter unplugged
// and plugged back comes with a new device id) and after any conversation
// that did not end green (a stray press in a conversation that no adapter
// answered teaches nothing). A conversation is never refused for a device
// that appeared after the evidence was taken.
#pragma once

#include <set>

namespace varnix::x11 {

class PressSources {
 public:
  // A conversation begins: its presses are counted from here.
  void BeginConversation();
  // A lock-key press of this program's own, sent through XTest.
  void OwnPress();
  // A lock-key press the server reports, from the XTest keyboard or from the
  // device given; outside a conversation it is no one's business.
  void Press(bool on_xtest, int device);
  // Input devices came, went or moved: which one the adapter is must be
  // learnt again.
  void DevicesChanged();
  // The conversation ended green: the transaction was answered all through.
  void ConversationSucceeded();
  // The conversation ends: what it showed is kept when it ended green and
  // undisturbed (undisturbed: the backend's other checks found nothing
  // either), and everything known is forgotten otherwise.
  void EndConversation(bool undisturbed);

  // Whether the presses of this conversation so far come from more than this
  // program and one adapter, or from another keyboard than the one known.
  bool Disturbed() const;

 private:
  bool ForeignXtestPresses() const { return xtest_presses_ > own_presses_; }
  void Forget();

  bool in_conversation_ = false;
  bool succeeded_ = false;
  unsigned own_presses_ = 0;    // this conversation's presses sent through XTest
  unsigned xtest_presses_ = 0;  // this conversation's presses seen from the XTest keyboard
  std::set<int> other_devices_;  // this conversation's other keyboards that pressed
  // What the last conversation that ended green showed, until forgotten.
  bool adapter_on_xtest_ = false;
  int adapter_device_ = -1;
};

}  // namespace varnix::x11
