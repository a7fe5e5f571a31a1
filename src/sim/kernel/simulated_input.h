// A simulated kernel behind the device backend's seam: input device nodes
// under /dev/input with their capabilities, LEDs, grab and event queues, as
// evdev has them, and a virtual clock advanced by the pumps and by waits
// (a wait that nobody ends jumps to its end, or to the next moment a device
// has something to do). Devices act through peers: a peer sees the changes
// of its device's LEDs and the passing of time, and presses the device's
// keys. Nothing sleeps.
//
// As Linux's input core does: events are held until the next SYN_REPORT
// on the device and then go to its readers (the grabbing one alone, if the
// device is grabbed then); a reader that writes an LED reads it back, and
// only when it changed. As the HID stack does: the device itself gets its
// LEDs from a work queue, that is here at the next moment the clock moves,
// as they are then (two changes with no time between reach it as one). As
// the console does, once SetConsoleLocks has been called: its lock state is
// shown on every keyboard that nobody grabs, again whenever a keyboard is
// plugged in or a grab of one ends (also on the others, which a display
// server may have given LEDs of its own), through LED events without a
// SYN_REPORT, and a lock key pressed on a keyboard that nobody grabs
// toggles it. As a desktop (a Wayland compositor) does, once SetDesktop has
// been called: it keeps a lock state of its own, which a lock key pressed on
// a keyboard that nobody grabs toggles and which it then writes to every
// keyboard, a grabbed one too (through its own descriptor, as the input
// core lets every reader of a node write); a little after a keyboard is
// plugged in (and the console has shown its locks everywhere) it writes its
// locks to the new keyboard alone (KWin) or to every keyboard (mutter); and
// the console's keyboard is switched off meanwhile (/dev/tty0 in K_OFF), so
// that the console's locks stay as they were.
#pragma once

#include <cerrno>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "link/device/kernel.h"
#include "link/lock_keys.h"

namespace varnix {

class SimulatedInput;

// One input event as the input core passes it on.
struct SimInputEvent {
  std::uint16_t type = 0, code = 0;
  std::int32_t value = 0;
};

// What sits behind a simulated device: the adapter, or nothing.
class SimInputPeer {
 public:
  virtual ~SimInputPeer() = default;
  virtual void OnLeds(SimulatedInput& input, const LockState& leds, std::uint32_t now) = 0;
  virtual void OnTime(SimulatedInput& input, std::uint32_t now) = 0;
  // When OnTime next has something to do.
  virtual std::optional<std::uint32_t> NextDeadline() const = 0;
};

// A device call that fails, as a failing device or driver makes it fail:
// from the next call of its kind on, times calls of it (-1: every one)
// return -error; a write with error 0 takes only its first short_events
// events and says so (a short write).
struct SimFault {
  enum class Call { Read, Write, GetLeds, Grab, Ungrab };
  Call call = Call::Read;
  int error = EIO;
  int times = 1;
  std::size_t short_events = 0;
};

struct SimDeviceModel {
  std::string node = "event3";  // under /dev/input
  std::string name = "VARNIX adapter";
  std::uint16_t vendor = 0x1209, product = 0x5a6e;
  bool lock_leds = true;  // the Num, Caps and Scroll Lock LEDs
  bool lock_keys = true;  // and keys
  bool permitted = true;  // false: open gives EACCES, as for a root-only node
  LockState leds;         // as the desktop left them
};

// A desktop on the machine: what it does when a keyboard is plugged in, and
// the lock state it starts with.
struct SimDesktopModel {
  // After a plug-in: true, its locks go to every keyboard (mutter,
  // gnome-shell); false, to the new keyboard only (KWin).
  bool writes_every_keyboard_at_plug = false;
  std::uint32_t plug_delay_ms = 200;  // from the plug-in to its write
  LockState locks;
};

class SimulatedInput : public Kernel, public EventPump {
 public:
  explicit SimulatedInput(std::uint32_t start_ms = 0, std::uint32_t ms_per_pump = 1);

  // Kernel.
  int Open(const std::string& path) override;
  int OpenForReading(const std::string& path) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
  long Read(int fd, void* buffer, std::size_t size) override;
  long Write(int fd, const void* buffer, std::size_t size) override;
  int Poll(std::span<KernelPollFd> fds, int timeout_ms) override;
  void Close(int fd) override;
  int ListDirectory(const std::string& path, std::vector<std::string>& names) override;
  std::uint32_t NowMs() override { return now_; }

  // EventPump: advances the clock by ms_per_pump and lets the peers act.
  void Pump() override;

  // Moves the clock to now_ms (never back) and lets the peers act: for a
  // simulated kernel that follows a real clock.
  void AdvanceTo(std::uint32_t now_ms);
  // The earliest moment a device's peer has something to do.
  std::optional<std::uint32_t> NextPeerDeadline() const;

  // The machine's devices. AddDevice returns the device's number.
  int AddDevice(const SimDeviceModel& model, SimInputPeer* peer = nullptr);
  void SetInputDirectory(bool present) { input_directory_ = present; }  // /dev/input itself
  // Unplugged: the node goes, every descriptor of it gets ENODEV.
  void Unplug(int device);
  // Another program holds the device's grab (EVIOCGRAB then gives EBUSY).
  void SetForeignGrab(int device, bool held) { devices_.at(static_cast<std::size_t>(device)).foreign_grab = held; }
  // The desktop, through its own descriptor, writes the device's LEDs (as it
  // does when the user presses a lock key on another keyboard).
  void DesktopWritesLeds(int device, const LockState& leds);
  // The device's calls of one kind fail from now on (see SimFault).
  void InjectFault(int device, const SimFault& fault) {
    devices_.at(static_cast<std::size_t>(device)).faults.push_back(fault);
  }
  void ClearFaults(int device) { devices_.at(static_cast<std::size_t>(device)).faults.clear(); }
  // A key press (value 1) and release (value 0) of the device, to its readers.
  void PressKey(int device, std::uint16_t code);
  // A key held down: the press, then the kernel's autorepeat (value 2) from
  // 250 ms on every 33 ms while the clock moves, until ReleaseKey.
  void HoldKey(int device, std::uint16_t code);
  void ReleaseKey(int device, std::uint16_t code);
  // The console's lock state, as its lock keys or KDSKBLED set it.
  void SetConsoleLocks(const LockState& locks);
  // A desktop starts and writes its locks to every keyboard.
  void SetDesktop(const SimDesktopModel& desktop);
  // Whether /dev/tty0 opens (for root only, on a real machine).
  void SetConsoleOpenable(bool openable) { console_openable_ = openable; }

  const std::optional<LockState>& console_locks() const { return console_; }
  // The desktop's own lock state, as it would tell its clients.
  std::optional<LockState> desktop_locks() const {
    return desktop_ ? std::optional<LockState>(desktop_->locks) : std::nullopt;
  }
  const LockState& leds(int device) const { return devices_.at(static_cast<std::size_t>(device)).leds; }
  bool grabbed(int device) const { return devices_.at(static_cast<std::size_t>(device)).grab_fd >= 0; }
  unsigned grabs_taken(int device) const { return devices_.at(static_cast<std::size_t>(device)).grabs_taken; }
  unsigned open_descriptors(int device) const;
  // Every LED state the device itself got, in order (the first as added).
  const std::vector<LockState>& led_history(int device) const {
    return devices_.at(static_cast<std::size_t>(device)).history;
  }
  void SetMsPerPump(std::uint32_t ms) { ms_per_pump_ = ms; }
  // A starved machine: the clock moves while the program runs (every pump
  // takes ms_per_pump), but the kernel's work queue gets the processor only
  // when the program sleeps (a poll that waits), as in a virtual machine on
  // a loaded host, whose processor is taken away for milliseconds at a time
  // while its clock runs on.
  void SetStarved(bool starved) { starved_ = starved; }
  // Polls that slept (waited for the clock), for checks that waits block.
  unsigned sleeping_polls() const { return sleeping_polls_; }

 private:
  struct Device {
    SimDeviceModel model;
    SimInputPeer* peer = nullptr;
    bool present = true;
    bool foreign_grab = false;
    int grab_fd = -1;
    unsigned grabs_taken = 0;
    LockState leds;                    // as the kernel has them (EVIOCGLED)
    bool output_pending = false;       // leds not yet handed to the device
    std::vector<LockState> history;
    std::vector<SimFault> faults;
    std::vector<SimInputEvent> held;  // events waiting for a SYN_REPORT
    int held_key = -1;                 // a key held down, with its next repeat
    std::uint32_t next_repeat = 0;
  };
  static constexpr int kConsoleDescriptor = -2;
  struct Descriptor {
    int device = -1;            // -1: a plain file; kConsoleDescriptor: /dev/tty0
    std::deque<std::uint8_t> queue;  // pending input_event records, or the file's text
  };

  Device* DeviceOf(int fd);
  // The fault that the device's call of this kind meets now, if any.
  std::optional<SimFault> TakeFault(Device& device, SimFault::Call call);
  // One event into the input core: held, and with a SYN_REPORT passed on.
  void Emit(int device, std::uint16_t type, std::uint16_t code, std::int32_t value);
  void Deliver(int device, const SimInputEvent& e);
  bool SetLed(int device, int led, bool on);  // true when it changed
  void ShowConsoleLocks(int device);
  void ShowConsoleLocksEverywhere();
  // The desktop's locks on one keyboard, through its own descriptor.
  void DesktopShows(int device);
  // A packet of an ungrabbed keyboard reaches the console, or the desktop.
  void TakeLockKeys(const std::vector<SimInputEvent>& packet);
  // The clock has moved: the devices get their LEDs, keys repeat, peers act.
  void RunPeers();
  std::optional<std::string> SysfsText(const std::string& path) const;

  std::optional<LockState> console_;
  std::optional<SimDesktopModel> desktop_;
  // Keyboards plugged in that the desktop is still to write, with when.
  std::vector<std::pair<int, std::uint32_t>> desktop_plugs_;
  bool console_openable_ = true;
  std::uint32_t now_;
  bool starved_ = false;
  std::uint32_t ms_per_pump_;
  bool input_directory_ = true;
  std::vector<Device> devices_;
  std::map<int, Descriptor> descriptors_;
  int next_fd_ = 3;
  unsigned sleeping_polls_ = 0;
};

}  // namespace varnix
