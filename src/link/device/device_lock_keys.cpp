#include "link/device/device_lock_keys.h"

#include <linux/input.h>
#include <linux/kd.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace varnix {
namespace {

bool& LockOf(LockState& s, int led) {
  switch (led) {
    case LED_NUML: return s.num;
    case LED_CAPSL: return s.caps;
    default: return s.scroll;
  }
}

bool LockValue(const LockState& s, int led) {
  return led == LED_NUML ? s.num : led == LED_CAPSL ? s.caps : s.scroll;
}

int LedOfKey(std::uint16_t code) {
  switch (code) {
    case KEY_NUMLOCK: return LED_NUML;
    case KEY_CAPSLOCK: return LED_CAPSL;
    case KEY_SCROLLLOCK: return LED_SCROLLL;
    default: return -1;
  }
}

constexpr int kLeds[] = {LED_NUML, LED_CAPSL, LED_SCROLLL};

// How long a strobe edge of ours stays on the device before the next one.
// The kernel hands LED changes to a HID keyboard from a work queue, which
// sends the LEDs as they are when it runs: a Scroll Lock switched off and on
// again before it ran reaches the adapter as no change at all. The adapter
// then never sees its strobe cleared and waits for a strobe that has come
// (the transfer stops answering), or never sees the closing pair's strobe
// that our release of the locks follows (the write ends done, and the
// adapter has stored nothing). The work is queued on the processor that
// made the change and runs as soon as we sleep, so a short sleep lets it run
// first (2 ms were seen not to be enough on a loaded machine). After the
// adapter's own Scroll Lock press no wait is needed: the press shows that it
// saw the strobe.
constexpr std::uint32_t kStrobeLowMs = 5;    // cleared, before we raise it again
constexpr std::uint32_t kStrobeHighMs = 20;  // raised, before we switch it off ourselves

// How long after a strobe the adapter's answer may still come, as long as a
// transaction's ending waits for the same. An answer that came after the
// release would reach the desktop as lock-key presses of a keyboard nobody
// grabs: the desktop would toggle its own locks and show them on every
// keyboard.
constexpr std::uint32_t kAnswerWaitMs = 500;

// EVIOCGLED into s: 0, or -errno.
int ReadLeds(Kernel& kernel, int fd, LockState& s) {
  unsigned long bits[(LED_MAX + 1 + 8 * sizeof(unsigned long) - 1) / (8 * sizeof(unsigned long))] = {};
  const int r = kernel.Ioctl(fd, EVIOCGLED(sizeof bits), bits);
  if (r < 0) return r;
  for (int led : kLeds) LockOf(s, led) = ((bits[0] >> led) & 1UL) != 0;
  return 0;
}

// Reads and drops what is pending: 0, or the -errno of a read that failed.
long DiscardPending(Kernel& kernel, int fd) {
  input_event events[64];
  for (;;) {
    const long n = kernel.Read(fd, events, sizeof events);
    if (n == -EINTR || n > 0) continue;
    return n == -EAGAIN ? 0 : n;
  }
}

KeysFault FaultOf(long result) { return result == -ENODEV ? KeysFault::DeviceLost : KeysFault::DeviceError; }

std::string ErrorText(long result) { return std::strerror(static_cast<int>(-result)); }

}  // namespace

DeviceLockKeys::DeviceLockKeys(Kernel& kernel, std::string named_path)
    : kernel_(kernel), named_path_(std::move(named_path)), kept_path_(named_path_) {}

DeviceLockKeys::~DeviceLockKeys() {
  if (!devices_.empty() || !let_go_.empty()) EndConversation();
}

void DeviceLockKeys::Release(Device& d) {
  Ungrab(d, false);
  if (d.write_back && DisplayServerKeepsLeds()) WriteLeds(d, d.desktop, false);
  kernel_.Close(d.fd);
}

bool DeviceLockKeys::BeginConversation() {
  if (!devices_.empty() || !let_go_.empty()) EndConversation();  // a conversation never ended: start clean
  disturbed_ = false;
  succeeded_ = false;
  device_lost_ = false;
  change_pending_ = false;
  framing_ = frame_open_ = false;
  answered_ = SIZE_MAX;
  adapter_desktop_.reset();
  failure_.reset();

  DeviceSearch search = FindLockDevices(kernel_, kept_path_);
  if (search.found.empty() && named_path_.empty() && !kept_path_.empty()) {
    // The node kept has gone (unplugged between transactions): look again.
    kept_path_.clear();
    search = FindLockDevices(kernel_, "");
  }
  bool busy = false;
  // The first failure of a device that could not be taken: the
  // conversation's when no device is left to talk to.
  std::optional<KeysFailure> problem;
  auto failed = [&](long result, const std::string& call) {
    if (!problem) problem = KeysFailure{FaultOf(result), call + ": " + ErrorText(result)};
  };
  for (OpenDevice& found : search.found) {
    const std::string& path = found.info.path;
    const int grab = kernel_.Ioctl(found.fd, EVIOCGRAB, reinterpret_cast<void*>(1));
    if (grab < 0) {
      // EBUSY: someone holds it (another transfer).
      if (grab == -EBUSY) busy = true;
      else failed(grab, "grab of " + path);
      kernel_.Close(found.fd);
      continue;
    }
    // The input core holds events that came without a SYN_REPORT (the
    // console's LED triggers send the console's locks to every new keyboard
    // so) until the next one, and then hands them to whoever holds the grab:
    // inside our first echo they would look like a foreign change. A
    // SYN_REPORT of our own flushes them now, to be dropped with the rest
    // of what came before the grab.
    input_event sync{};
    sync.type = EV_SYN;
    sync.code = SYN_REPORT;
    const long flushed = kernel_.Write(found.fd, &sync, sizeof sync);
    Device d;
    d.fd = found.fd;
    d.info = found.info;
    // What came before the grab is not ours. The LEDs as found are the
    // desktop's, given back at the end: without them nothing is written.
    const long discarded = flushed < 0 ? flushed : DiscardPending(kernel_, found.fd);
    const int leds = discarded < 0 ? 0 : ReadLeds(kernel_, found.fd, d.leds);
    if (discarded < 0 || leds < 0) {
      if (flushed < 0) failed(flushed, "write to " + path);
      else if (discarded < 0) failed(discarded, "read from " + path);
      else failed(leds, "EVIOCGLED on " + path);
      kernel_.Ioctl(found.fd, EVIOCGRAB, nullptr);
      kernel_.Close(found.fd);
      continue;
    }
    d.desktop = d.leds;
    devices_.push_back(std::move(d));
  }
  if (busy) {
    // A keyboard that someone else holds: another transfer has the adapter
    // (as root, every keyboard opens, and the plain ones are free). Talking
    // on the others would end "not connected" at best, and writing their
    // LEDs back would reach the other transfer's.
    for (Device& d : devices_) Release(d);
    devices_.clear();
    return false;
  }
  OpenBystanders();
  GuessTheDesktopsLeds();
  if (devices_.empty() && problem) failure_ = problem;
  locks_ = StartingLocks();
  // One candidate is the adapter; of several, the one that answers is.
  chosen_ = search.found.size() == 1 && devices_.size() == 1;
  if (chosen_) kept_path_ = devices_.front().info.path;
  return true;
}

LockState DeviceLockKeys::StartingLocks() const {
  // The conversation starts from the lock state the devices show, as a
  // keyboard's locks start from the system's. Candidates may differ (KWin
  // writes its locks to a keyboard plugged in alone, and the others keep
  // the console's): a lock on anywhere counts as on, so that the wake
  // sequence's release switches it off on every candidate, the adapter
  // among them, which else would never see the sequence's first step.
  LockState locks;
  for (const Device& d : devices_)
    for (const Lock lock : kLocks) locks[lock] = locks[lock] || d.leds[lock];
  return locks;
}

void DeviceLockKeys::EndConversation() {
  Drain();  // the last echoes and foreign changes, so the desktop's LEDs are current
  const bool keeps = DisplayServerKeepsLeds();
  // The adapter's LEDs given back and its grab ended are the ending's own
  // steps: one that fails is the conversation's failure, and the ending is
  // not green. (Other keyboards let go fail quietly, as candidates do.)
  for (Device& d : devices_) d.reports_ending = chosen_ && !d.let_go;
  for (Device& d : devices_) Ungrab(d, !succeeded_);
  // The last grab has ended, and with it the kernel's last showing of the
  // console's locks: every keyboard held gets the desktop's back now.
  if (keeps) WriteBackDesktopLeds();
  for (Device& d : devices_) kernel_.Close(d.fd);
  for (Device& d : let_go_) kernel_.Close(d.fd);
  devices_.clear();
  let_go_.clear();
}

void DeviceLockKeys::Ungrab(Device& d, bool hold) {
  d.let_go = false;  // its LEDs go back to the desktop's all the same, where it takes them
  WriteLeds(d, d.desktop, false);
  if (hold) AwaitAnswer(d);
  // The kernel shows the console's locks on every keyboard now, before the
  // call returns (the console's keyboard handler starts again on this one,
  // and its LED triggers reach them all): see WriteBackDesktopLeds.
  const int ungrab = kernel_.Ioctl(d.fd, EVIOCGRAB, nullptr);
  if (ungrab < 0 && d.reports_ending) Fail(FaultOf(ungrab), "ungrab of " + d.info.path + ": " + ErrorText(ungrab));
  // A device whose LEDs were not known is given none back (its release
  // above wrote them all); else the next write sets every LED, as the
  // device is read no more.
  d.write_back = d.leds_known;
  d.leds_known = false;
}

bool DeviceLockKeys::DisplayServerKeepsLeds() {
  if (display_server_keeps_leds_) return true;
  // Run without the desktop's environment (as root through sudo), the
  // program still sees the console's keyboard switched off, as every
  // display server leaves it while it runs; /dev/tty0 opens for root only.
  const int fd = kernel_.OpenForReading("/dev/tty0");
  if (fd < 0) return false;
  int mode = -1;
  const int r = kernel_.Ioctl(fd, KDGKBMODE, &mode);
  kernel_.Close(fd);
  return r >= 0 && mode == K_OFF;
}

void DeviceLockKeys::OpenBystanders() {
  if (devices_.empty() || !DisplayServerKeepsLeds()) return;
  // Every other keyboard this process may open (all, as root): not held,
  // only given the desktop's LEDs back at the end.
  DeviceSearch all = FindLockDevices(kernel_, "");
  for (OpenDevice& found : all.found) {
    const bool held = std::any_of(devices_.begin(), devices_.end(),
                                  [&](const Device& d) { return d.info.path == found.info.path; });
    Device d;
    d.fd = found.fd;
    d.info = found.info;
    if (held || ReadLeds(kernel_, found.fd, d.leds) < 0) {
      kernel_.Close(found.fd);
      continue;
    }
    d.desktop = d.leds;
    d.write_back = true;
    d.leds_known = false;  // not followed: the write-back sets every LED
    let_go_.push_back(std::move(d));
  }
}

void DeviceLockKeys::GuessTheDesktopsLeds() {
  if (devices_.size() + let_go_.size() < 2 || !DisplayServerKeepsLeds()) return;
  // A keyboard shows the console's locks after the kernel's showings (a
  // grab's end, a keyboard plugged in), until the desktop next writes it;
  // KWin writes a keyboard plugged in alone, so the others keep showing
  // the console's. A keyboard held that shows something else shows what
  // the desktop wrote: its LEDs are the desktop's, given back to every
  // keyboard held. The console's LEDs are known to root only.
  const int fd = kernel_.OpenForReading("/dev/tty0");
  if (fd < 0) return;
  char leds = 0;
  const int r = kernel_.Ioctl(fd, KDGETLED, &leds);
  kernel_.Close(fd);
  if (r < 0) return;
  const LockState console{(leds & LED_NUM) != 0, (leds & LED_CAP) != 0, (leds & LED_SCR) != 0};
  std::optional<LockState> shown;
  for (const std::vector<Device>* list : {&devices_, &let_go_})
    for (const Device& d : *list)
      if (!shown && d.leds != console) shown = d.leds;
  if (!shown) return;
  for (std::vector<Device>* list : {&devices_, &let_go_})
    for (Device& d : *list)
      if (d.leds == console) d.desktop = *shown;
}

void DeviceLockKeys::WriteBackDesktopLeds() {
  // The desktop's locks as they are now: what the kept adapter last saw
  // it write, for every keyboard held; without one known, each keyboard's
  // own.
  const Device* adapter = chosen_ && !devices_.empty() ? &devices_.front() : nullptr;
  const LockState* now = adapter ? &adapter->desktop : adapter_desktop_ ? &*adapter_desktop_ : nullptr;
  for (Device& d : devices_)
    if (d.write_back) WriteLeds(d, d.desktop, false);
  for (Device& d : let_go_)
    if (d.write_back) WriteLeds(d, now ? *now : d.desktop, false);
}

void DeviceLockKeys::LetGoCandidate(Device& d) {
  // Let go now, so that the user's keys reach the desktop again, but kept
  // open: the adapter's release at the end shows the console's locks on
  // every keyboard, and this one gets the desktop's back after it.
  Ungrab(d, false);
  if (d.write_back && DisplayServerKeepsLeds()) WriteLeds(d, d.desktop, false);
  let_go_.push_back(std::move(d));
}

void DeviceLockKeys::AwaitAnswer(Device& d) {
  // Only a device that has answered in this conversation is the adapter,
  // and only a strobe it has not answered yet is owed an answer.
  if (!d.answers || d.strobe_answered || d.unreadable) return;
  for (;;) {
    const std::uint32_t waited = kernel_.NowMs() - d.strobe_raised_at;
    if (waited >= kAnswerWaitMs) return;
    KernelPollFd fd{d.fd, POLLIN, 0};
    const int ready = kernel_.Poll({&fd, 1}, static_cast<int>(kAnswerWaitMs - waited));
    if (ready < 0 && ready != -EINTR) return;
    if (ready <= 0) continue;
    // Its presses are taken and dropped: the conversation is over, and the
    // LEDs stay as the desktop wants them.
    input_event events[64];
    const long n = kernel_.Read(d.fd, events, sizeof events);
    if (n < 0 && n != -EAGAIN && n != -EINTR) return;
    for (long k = 0; k < n / static_cast<long>(sizeof(input_event)); ++k)
      if (events[k].type == EV_KEY && events[k].code == KEY_SCROLLLOCK && events[k].value == 1) return;
  }
}

LockState DeviceLockKeys::ReadState() {
  Drain();
  change_pending_ = false;
  return locks_;
}

void DeviceLockKeys::PressAndRelease(Lock lock, bool switch_on) {
  if (lock == Lock::Scroll) SleepOutStrobeHold(switch_on);
  // Decided from the locks as they are now, the adapter's presses up to
  // this moment taken in first: an answer that came inside the hold has
  // already switched the strobe off, and a toggle would raise it again.
  Drain();
  if (locks_[lock] == switch_on) return;
  if (lock == Lock::Scroll && !switch_on) NoteStrobeSwitchedOff();
  locks_[lock] = switch_on;
  // Inside a frame the data waits for its strobe (see BeginFrame).
  if (framing_ && lock != Lock::Scroll) {
    frame_open_ = true;
    return;
  }
  WriteLedsToAll();
}

void DeviceLockKeys::BeginFrame() { framing_ = true; }

void DeviceLockKeys::EndFrame() {
  framing_ = false;
  if (frame_open_) WriteLedsToAll();
}

std::optional<std::uint32_t> DeviceLockKeys::StrobeHold(bool switch_on) {
  std::optional<std::uint32_t> left;
  const std::uint32_t now = kernel_.NowMs();
  for (const Device& d : devices_) {
    if (d.let_go || !d.scroll_changed || d.leds.scroll == switch_on) continue;
    const std::uint32_t hold = switch_on ? kStrobeLowMs : kStrobeHighMs;
    const std::uint32_t held = now - d.scroll_changed_at;
    const std::uint32_t rest = held < hold ? hold - held : 0;
    left = std::max(left.value_or(0), rest);
  }
  return left;
}

std::uint32_t DeviceLockKeys::HoldLeftMs(Lock lock, bool switch_on) {
  if (lock != Lock::Scroll) return 0;
  return StrobeHold(switch_on).value_or(0);
}

void DeviceLockKeys::SleepOutStrobeHold(bool switch_on) {
  const std::optional<std::uint32_t> left = StrobeHold(switch_on);
  if (!left) return;
  // At least one sleep since the last edge, however long ago it was: the
  // work runs while we sleep, not while we run (or while the whole machine
  // stood).
  if (*left == 0 && slept_since_edge_) return;
  kernel_.Poll({}, static_cast<int>(std::max<std::uint32_t>(*left, 1)));
  slept_since_edge_ = true;
}

void DeviceLockKeys::NoteStrobeSwitchedOff() {
  // A strobe the adapter has not answered yet (the last of a transfer, which
  // it may acknowledge or not) is switched off by us: its answer may still
  // come, crossing our switch-off.
  for (Device& d : devices_) d.answer_owed = !d.strobe_answered;
}

void DeviceLockKeys::WaitForChange(std::uint32_t max_ms) {
  // A change wakes one wait only: a wait between two pumps with no state
  // read (PumpDelay) must not return at once for ever after one change.
  Drain();
  if (change_pending_) {
    change_pending_ = false;
    return;
  }
  std::vector<KernelPollFd> fds;
  std::vector<Device*> polled;
  for (Device& d : devices_) {
    if (d.unreadable || d.let_go) continue;
    fds.push_back({d.fd, POLLIN, 0});
    polled.push_back(&d);
  }
  const int ready = kernel_.Poll(fds, static_cast<int>(max_ms));
  if (ready == 0 && max_ms > 0) slept_since_edge_ = true;
  if (ready < 0 && !polled.empty()) {
    CallFailed(*polled.front(), KeysFault::DeviceError, "poll on " + polled.front()->info.path + ": " + ErrorText(ready));
  }
  if (ready > 0) Drain();
  change_pending_ = false;
}

void DeviceLockKeys::WriteLeds(Device& d, const LockState& wanted, bool expect_echo) {
  if (d.let_go) return;
  // Our own strobe edges have waited out their hold (SleepOutStrobeHold)
  // before they come here.
  if (wanted.scroll != d.leds.scroll) {
    d.scroll_changed = true;
    d.scroll_changed_at = kernel_.NowMs();
    slept_since_edge_ = false;
    if (wanted.scroll) {
      d.strobe_raised_at = d.scroll_changed_at;
      d.strobe_answered = false;
      d.answer_owed = false;
    }
  }
  input_event events[4] = {};
  std::size_t n = 0;
  for (int led : kLeds) {
    const bool on = LockValue(wanted, led);
    if (d.leds_known && LockOf(d.leds, led) == on) continue;
    events[n].type = EV_LED;
    events[n].code = static_cast<std::uint16_t>(led);
    events[n].value = on ? 1 : 0;
    ++n;
  }
  if (n == 0) return;
  const std::size_t leds = n;
  events[n].type = EV_SYN;
  events[n].code = SYN_REPORT;
  ++n;
  long r;
  do r = led_writes_.Write(kernel_, d.fd, events, n * sizeof(input_event));
  while (r == -EINTR);
  // The kernel takes whole events, in order, up to a failure: what it took
  // is on the device, and the rest is not.
  const std::size_t taken = r < 0 ? 0 : std::min(n, static_cast<std::size_t>(r) / sizeof(input_event));
  for (std::size_t k = 0; k < std::min(taken, leds); ++k) {
    const int led = events[k].code;
    const bool on = events[k].value != 0;
    // The kernel echoes each LED change to the grabbing reader; where the
    // LED was not known, whether it changed is not known either.
    if (expect_echo && d.leds_known) d.echoes[static_cast<std::size_t>(led)].push_back(on);
    LockOf(d.leds, led) = on;
  }
  if (taken == n) return;
  // The release's own write (no echo expected) is told only for the
  // adapter at the ending (see EndConversation); the next conversation
  // writes the LEDs again.
  if (!expect_echo && !d.reports_ending) return;
  const std::string call = "write to " + d.info.path + ": ";
  const KeysFault fault = r < 0 ? FaultOf(r) : KeysFault::DeviceError;
  std::string what = r < 0 ? call + ErrorText(r)
                           : call + std::to_string(taken) + " of " + std::to_string(n) + " events written";
  if (expect_echo) CallFailed(d, fault, std::move(what));
  else Fail(fault, std::move(what));
}

void DeviceLockKeys::WriteLedsToAll() {
  frame_open_ = false;
  for (Device& d : devices_) WriteLeds(d, locks_, true);
}

std::size_t DeviceLockKeys::ActiveDevices() const {
  std::size_t n = 0;
  for (const Device& d : devices_) n += d.let_go ? 0 : 1;
  return n;
}

void DeviceLockKeys::Fail(KeysFault fault, std::string what) {
  if (!failure_) failure_ = KeysFailure{fault, std::move(what)};
}

void DeviceLockKeys::CallFailed(Device& d, KeysFault fault, std::string what) {
  // A candidate among others may be any keyboard: it is let go, and the
  // conversation goes on with the rest.
  if (!chosen_ && !d.let_go && ActiveDevices() > 1) {
    d.let_go = true;
    return;
  }
  Fail(fault, std::move(what));
}

void DeviceLockKeys::Drain() {
  for (std::size_t i = 0; i < devices_.size();) {
    Device& d = devices_[i];
    if (d.unreadable || d.let_go) {
      ++i;
      continue;
    }
    input_event events[64];
    const long n = kernel_.Read(d.fd, events, sizeof events);
    if (n == -EAGAIN || n == -EINTR || n == 0) {
      ++i;
      continue;
    }
    if (n < 0) {
      CallFailed(d, FaultOf(n), "read from " + d.info.path + ": " + ErrorText(n));
      if (n == -ENODEV) {  // unplugged: nothing more to read or write
        Drop(i);
        continue;
      }
      d.unreadable = true;  // its LEDs still go back at the end, where it takes them
      ++i;
      continue;
    }
    if (static_cast<std::size_t>(n) % sizeof(input_event) != 0) {
      CallFailed(d, KeysFault::DeviceError, "read from " + d.info.path + ": a part of an event");
    }
    const std::size_t count = static_cast<std::size_t>(n) / sizeof(input_event);
    for (std::size_t k = 0; k < count; ++k) Take(i, events[k].type, events[k].code, events[k].value);
    if (answered_ != SIZE_MAX) {
      Choose(answered_);
      answered_ = SIZE_MAX;
      i = 0;  // the list has changed; what is left is read again
    }
  }
}

void DeviceLockKeys::Take(std::size_t i, std::uint16_t type, std::uint16_t code, std::int32_t value) {
  Device& d = devices_[i];
  if (type == EV_KEY && value == 1) {
    const int led = LedOfKey(code);
    if (!chosen_ && answered_ != i && !MayBeTheAdaptersFirstAnswer(led)) {
      // A keyboard held as a candidate: the key may be the user's, which
      // the grab keeps from the desktop. Never taken as the adapter's.
      disturbed_ = true;
      return;
    }
    if (led < 0) return;
    if (led == LED_SCROLLL && TakeCrossingAnswer(d)) return;
    if (led == LED_SCROLLL) d.strobe_answered = d.answers = true;
    bool& lock = LockOf(locks_, led);
    // The first answer to a strobe of ours tells which candidate is the adapter.
    if (!chosen_ && led == LED_SCROLLL && lock && answered_ == SIZE_MAX) answered_ = i;
    lock = !lock;
    change_pending_ = true;
    WriteLedsToAll();
  } else if (type == EV_LED && code <= LED_SCROLLL) {
    const int led = code;
    const bool on = value != 0;
    if (!d.leds_known) {  // no echo is expected: this shows what the device has
      LockOf(d.leds, led) = on;
      return;
    }
    std::deque<bool>& pending = d.echoes[static_cast<std::size_t>(led)];
    // Echoes come in the order the kernel took the writes; a value that
    // differs from the next one expected was taken before that write of ours.
    if (!pending.empty() && pending.front() == on) {
      pending.pop_front();
      return;
    }
    // Not ours: someone else (the desktop) has changed the device's LEDs.
    // That is what the desktop wants shown once we let go.
    disturbed_ = true;
    LockOf(d.leds, led) = on;
    // The desktop writes all its LEDs at once, and the kernel passes on
    // those that changed: the others show its values too, where no write
    // of ours made after it is still to be echoed.
    for (int other : kLeds)
      if (d.echoes[static_cast<std::size_t>(other)].empty()) LockOf(d.desktop, other) = LockOf(d.leds, other);
    LockOf(d.desktop, led) = on;
  } else if (type == EV_SYN && code == SYN_DROPPED) {
    // Events were lost: what is pending of our echoes is unknown now.
    for (auto& pending : d.echoes) pending.clear();
    const int r = ReadLeds(kernel_, d.fd, d.leds);
    if (r < 0) {
      d.leds_known = false;  // the release then writes every LED
      CallFailed(d, FaultOf(r), "EVIOCGLED on " + d.info.path + ": " + ErrorText(r));
    }
  }
}

bool DeviceLockKeys::TakeCrossingAnswer(Device& d) {
  if (!d.answer_owed || locks_.scroll) return false;
  // Its answer to the strobe we switched off ourselves: it meant that strobe
  // off, and off it is. Taken as a toggle it would raise a new strobe after
  // the transfer's last, which the adapter would take as the host's.
  d.answer_owed = false;
  d.strobe_answered = d.answers = true;
  return true;
}

bool DeviceLockKeys::MayBeTheAdaptersFirstAnswer(int led) const {
  // The adapter's first press of a conversation is its Scroll Lock, which
  // clears the strobe that ends the wake sequence; before that strobe, or
  // any other key, it presses nothing.
  return led == LED_SCROLLL && locks_.scroll && answered_ == SIZE_MAX;
}

void DeviceLockKeys::Drop(std::size_t i) {
  if (chosen_) adapter_desktop_ = devices_[i].desktop;
  kernel_.Close(devices_[i].fd);
  devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(i));
  device_lost_ = true;
  // Look for it again at the next conversation, unless it was named.
  if (named_path_.empty()) kept_path_.clear();
}

void DeviceLockKeys::Choose(std::size_t i) {
  for (std::size_t k = 0; k < devices_.size(); ++k) {
    if (k == i) continue;
    if (devices_[k].let_go) {
      Release(devices_[k]);  // it failed: closed at once
    } else {
      LetGoCandidate(devices_[k]);
    }
  }
  Device kept = std::move(devices_[i]);
  devices_.clear();
  devices_.push_back(std::move(kept));
  chosen_ = true;
  kept_path_ = devices_.front().info.path;
}

}  // namespace varnix
