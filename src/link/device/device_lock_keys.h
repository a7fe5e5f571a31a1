// The lock keys of the adapter's own input device (evdev). The backend keeps
// the conversation's three lock states itself, as the system keeps them for
// a keyboard: a synthesized lock-key press toggles its state and writes the
// new LEDs to the device; a lock-key press read from the device toggles its
// state and writes the LEDs back; the state read returns those states. The
// desktop's lock state is never touched.
//
// During a conversation the device is grabbed, so the adapter's presses reach
// no one else; between conversations it is let go, its LEDs back as the
// desktop had them (read at the grab, written at the release), and closed.
// An LED change during a conversation that this backend did not write (the
// desktop following the user's own lock press on another keyboard) marks the
// conversation disturbed, and the transaction ends so.
//
// A device call that fails or falls short (a read or write error, a device
// that went away, a failing EVIOCGLED or grab, a short write) is the
// conversation's failure (Failure(): DeviceLost for ENODEV, else
// DeviceError, with the call, the node and the error), and the transaction
// ends with it. The device's LEDs are given back as found wherever it still
// takes writes: the backend knows what each write put on the device (a
// failed write nothing, a short one its first events), so the release
// writes whatever differs; a device whose LEDs it could not read at the
// start is never written. A device that went away is dropped; the next
// conversation looks for it again and starts without the failure. Among
// several candidates not yet told apart, one that fails is let go quietly
// (it may be any keyboard); only when none is left is its failure the
// conversation's.
//
// With several candidate devices (run as root, every keyboard opens), all are
// talked to until one answers the first strobe; that one is kept for the rest
// of the run and the others are let go (their keys reach the desktop again),
// kept open until the conversation ends. Until then any of them may be the
// user's keyboard: a key pressed on one is never taken as the adapter's
// (the adapter's first press is its answer to that strobe), and marks the
// conversation disturbed, so that a key the grab kept from the desktop ends
// the transfer instead of being lost unseen.
//
// When a grab ends, the kernel shows the console's locks on every keyboard
// (the console's keyboard handler starts again on the device, and its LED
// triggers reach all keyboards) before the call returns. Under a display
// server, which keeps the LEDs itself and never hears of that, every
// keyboard held in the conversation (the adapter and the candidates let go)
// gets the desktop's LEDs written back once the last grab has ended; those
// it could not open show the console's until the desktop next writes them.
//
// Every kernel call goes through the Kernel seam. libevdev is not used here:
// it makes its own ioctls and reads on the descriptor, which the seam could
// not see, so the simulated kernel of the tests could not stand behind it.
// The evdev calls needed are few and plain (capability bits, LED state, grab,
// reading and writing input_event records). The LED writes are made by a
// thread of their own, the caller waiting for each (led_write_thread.h), so
// that a USB keyboard gets each of them as one report; all else runs on the
// caller's thread.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "link/device/device_search.h"
#include "link/device/kernel.h"
#include "link/device/led_write_thread.h"
#include "link/lock_keys.h"

namespace varnix {

class DeviceLockKeys : public LockKeys {
 public:
  // named_path: the node given with --device, used at every conversation;
  // empty: /dev/input is searched at each conversation until the adapter is
  // found, then that node is kept.
  DeviceLockKeys(Kernel& kernel, std::string named_path);
  ~DeviceLockKeys() override;
  DeviceLockKeys(const DeviceLockKeys&) = delete;
  DeviceLockKeys& operator=(const DeviceLockKeys&) = delete;

  LockState ReadState() override;
  // Brings the lock's state to switch_on, judged from the locks as they are
  // once a strobe edge's hold is over, and writes the LEDs.
  void PressAndRelease(Lock lock, bool switch_on) override;
  // What is left of the hold between two edges of the strobe.
  std::uint32_t HoldLeftMs(Lock lock, bool switch_on) override;
  // A pair's data and its strobe go to the device in one LED frame (one
  // write, one output report of a USB keyboard), Num Lock, Caps Lock and
  // Scroll Lock in that order: the data waits for the strobe, or for
  // EndFrame when none follows.
  void BeginFrame() override;
  void EndFrame() override;
  std::uint32_t GetTickCount() override { return kernel_.NowMs(); }
  // Returns at once when a lock press was read since the last state read or
  // wait; otherwise waits on the devices for at most max_ms.
  void WaitForChange(std::uint32_t max_ms) override;
  // Its wait is a poll on the devices, which the adapter's presses end.
  bool WakesOnChange() const override { return true; }
  // Opens and grabs the device (or the candidates). False when a device is
  // grabbed by someone else already (another transfer is running on it):
  // then none is held.
  // With no device found the conversation runs on with nobody answering.
  bool BeginConversation() override;
  // Lets go of every device held, then writes the desktop's LEDs back to
  // every keyboard held (see above), closes them. A write-back or ungrab of
  // the adapter that fails is the conversation's Failure(), so that the
  // ending is not taken for green; the other keyboards' fail quietly.
  // After an ending that was not green the adapter may still be answering a
  // strobe it saw last (one of the ending's own, or the desktop's Scroll Lock
  // given back): its device stays grabbed until that answer has come or a
  // short wait has run out, so that its presses reach no one else.
  void EndConversation() override;
  // The conversation ended green: the adapter has finished, nothing of it
  // is still under way at the release.
  void ConversationSucceeded() override { succeeded_ = true; }
  // A display server (X11, Wayland) keeps the keyboards' LEDs, not the
  // console. When a grab ends the kernel shows the console's locks on the
  // device, which the display server never hears of: so once let go, each
  // device gets the display server's LEDs written again.
  void SetDisplayServerKeepsLeds(bool keeps) { display_server_keeps_leds_ = keeps; }

  // Whether the conversation now running (or the last one) saw an LED change
  // that it did not write.
  bool Disturbed() override { return disturbed_; }
  // The first failed or short device call of the conversation now running
  // (or the last one).
  std::optional<KeysFailure> Failure() const override { return failure_; }
  // The node kept as the adapter; empty until one is known.
  const std::string& adapter_path() const { return kept_path_; }
  // How many devices the conversation talks to now.
  std::size_t devices_open() const { return devices_.size(); }
  // Whether a device went away during the conversation now running or the last.
  bool device_lost() const { return device_lost_; }

 private:
  struct Device {
    int fd = -1;
    InputDeviceInfo info;
    LockState leds;     // as the device has them now, as far as known
    LockState desktop;  // what the desktop wants them to show
    // Per LED, the values of own writes whose echo is still to come. Kept
    // apart by LED: a write that the kernel does not echo (the desktop had
    // set the same value just before) must not hold up the others' echoes.
    std::array<std::deque<bool>, 3> echoes;
    // False after a failed EVIOCGLED: the next write sets every LED.
    bool leds_known = true;
    // A read failed: the device is read no more (its writes still go).
    bool unreadable = false;
    // A candidate among several that failed: read and written no more, and
    // let go with the others.
    bool let_go = false;
    // When we last changed its Scroll Lock, if we have.
    bool scroll_changed = false;
    std::uint32_t scroll_changed_at = 0;
    // When we last raised its Scroll Lock (the adapter's strobe), and whether
    // a Scroll Lock press of its own has come since: the adapter's answer.
    std::uint32_t strobe_raised_at = 0;
    bool strobe_answered = true;
    // We switched off a strobe it had not answered: its answer may still
    // come, crossing our switch-off.
    bool answer_owed = false;
    // It has pressed Scroll Lock in this conversation: it answers strobes.
    bool answers = false;
    // Let go of: its LEDs are to be given back after the kernel's showing
    // of the console's locks.
    bool write_back = false;
    // The adapter at the conversation's end: a failure of its LEDs' write-back
    // or of its ungrab is the conversation's.
    bool reports_ending = false;
  };

  // A device call on d failed or fell short; what says which and how
  // ("write to /dev/input/event3: Input/output error").
  void CallFailed(Device& d, KeysFault fault, std::string what);
  // The failure of the conversation, unless it has one already.
  void Fail(KeysFault fault, std::string what);
  std::size_t ActiveDevices() const;

  // expect_echo: a write of the conversation, whose echo the kernel sends
  // back (not the release's).
  void WriteLeds(Device& device, const LockState& wanted, bool expect_echo);
  // The conversation's locks to every device, in one frame each.
  void WriteLedsToAll();
  // The strobe's edges. Each of ours stays on the devices a while before the
  // next (see kStrobeLowMs): StrobeHold is what is left of that hold for an
  // edge towards switch_on (nothing: no device holds one), and
  // SleepOutStrobeHold waits it out.
  std::optional<std::uint32_t> StrobeHold(bool switch_on);
  void SleepOutStrobeHold(bool switch_on);
  void NoteStrobeSwitchedOff();
  // A Scroll Lock press of d that answers a strobe we have switched off
  // meanwhile: taken as that answer, changing nothing. False: a toggle.
  bool TakeCrossingAnswer(Device& d);
  // Reads everything pending on every device; drops those that went away.
  void Drain();
  // One event of device i.
  void Take(std::size_t i, std::uint16_t type, std::uint16_t code, std::int32_t value);
  // Writes the desktop's LEDs back and lets go of the grab. hold: after an
  // ending that was not green, waits out the adapter's answer to a strobe
  // it saw last, with the device still grabbed.
  void Ungrab(Device& device, bool hold);
  // Ungrab, the desktop's LEDs written again after the kernel's showing of
  // the console's, closed.
  void Release(Device& device);
  // A candidate that did not answer: let go, kept open until the end.
  void LetGoCandidate(Device& device);
  // After the last grab's end: the desktop's LEDs on every keyboard held.
  void WriteBackDesktopLeds();
  // Whether a display server keeps the LEDs: told so, or the console's
  // keyboard is switched off.
  bool DisplayServerKeepsLeds();
  // The lock state a conversation starts from.
  LockState StartingLocks() const;
  // As root under a display server: the keyboards not held, opened to be
  // given the desktop's LEDs back at the end (into let_go_).
  void OpenBystanders();
  // Where the keyboards held disagree, those that show the console's locks
  // are given the others' (the desktop's) at the end.
  void GuessTheDesktopsLeds();
  // Whether a press of this LED's key (-1: another key) on a candidate may
  // be the adapter's answer to the wake sequence's strobe.
  bool MayBeTheAdaptersFirstAnswer(int led) const;
  void AwaitAnswer(Device& device);
  void Drop(std::size_t i);
  void Choose(std::size_t i);

  Kernel& kernel_;
  std::string named_path_;
  std::string kept_path_;
  std::vector<Device> devices_;
  // Candidates let go and keyboards not held, open until the end.
  std::vector<Device> let_go_;
  // The desktop's LEDs as the adapter last saw them, once it went away.
  std::optional<LockState> adapter_desktop_;
  LockState locks_;
  bool chosen_ = false;               // the device talked to is known
  std::size_t answered_ = SIZE_MAX;   // candidate that answered the first strobe
  bool change_pending_ = false;
  bool slept_since_edge_ = false;     // a sleep since our last strobe edge
  bool framing_ = false;              // between BeginFrame and EndFrame
  bool frame_open_ = false;           // data of the frame not written yet
  bool disturbed_ = false;
  bool succeeded_ = false;
  bool display_server_keeps_leds_ = false;
  bool device_lost_ = false;
  std::optional<KeysFailure> failure_;
  // Every LED write goes through it (see led_write_thread.h).
  LedWriteThread led_writes_;
};

}  // namespace varnix
