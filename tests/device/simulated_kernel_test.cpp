// The simulated kernel does what Debian's kernel was seen to do in the
// virtual machine of tests/vm/ (where the same behaviours are tested on the
// real one): a HID keyboard gets its LEDs from a work queue, so changes with
// no time between reach it as one; the console shows its locks on every
// keyboard nobody grabs, through LED events without a SYN_REPORT that wait
// in the input core for the next one; a held key repeats. A desktop keeps
// the locks itself, as KWin and mutter were seen to there.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <linux/kd.h>

#include <vector>

#include "sim/kernel/simulated_input.h"

namespace varnix {
namespace {

struct Event {
  std::uint16_t type, code;
  std::int32_t value;
  friend bool operator==(const Event&, const Event&) = default;
};

std::vector<Event> ReadAll(SimulatedInput& input, int fd) {
  std::vector<Event> out;
  input_event events[16];
  for (long n; (n = input.Read(fd, events, sizeof events)) > 0;)
    for (long i = 0; i < n / static_cast<long>(sizeof(input_event)); ++i)
      out.push_back({events[i].type, events[i].code, events[i].value});
  return out;
}

void WriteLed(SimulatedInput& input, int fd, int led, bool on, bool sync = true) {
  input_event events[2] = {};
  events[0].type = EV_LED;
  events[0].code = static_cast<std::uint16_t>(led);
  events[0].value = on ? 1 : 0;
  events[1].type = EV_SYN;
  events[1].code = SYN_REPORT;
  input.Write(fd, events, (sync ? 2 : 1) * sizeof(input_event));
}

SimDeviceModel Keyboard() {
  SimDeviceModel model;
  model.node = "event1";
  return model;
}

constexpr Event kSyn{EV_SYN, SYN_REPORT, 0};

TEST(SimulatedKernel, TheDeviceGetsItsLedsAsTheyAreWhenTheWorkQueueRuns) {
  SimulatedInput input;
  const int dev = input.AddDevice(Keyboard());
  const int fd = input.Open("/dev/input/event1");
  WriteLed(input, fd, LED_SCROLLL, true);
  WriteLed(input, fd, LED_SCROLLL, false);
  // The writer reads both changes back at once; the device has had neither.
  EXPECT_EQ(ReadAll(input, fd), (std::vector<Event>{{EV_LED, LED_SCROLLL, 1}, kSyn, {EV_LED, LED_SCROLLL, 0}, kSyn}));
  EXPECT_EQ(input.led_history(dev).size(), 1u);
  // Once the clock moves it gets the LEDs as they are then: the pulse is lost.
  input.Pump();
  EXPECT_EQ(input.led_history(dev), (std::vector<LockState>{{}, {}}));
  // Apart in time, each change reaches it; a value it already has is no change.
  WriteLed(input, fd, LED_SCROLLL, true);
  input.Pump();
  WriteLed(input, fd, LED_SCROLLL, true);
  WriteLed(input, fd, LED_SCROLLL, false);
  input.Pump();
  EXPECT_EQ(input.led_history(dev), (std::vector<LockState>{{}, {}, {.scroll = true}, {}}));
  EXPECT_EQ(ReadAll(input, fd), (std::vector<Event>{{EV_LED, LED_SCROLLL, 1}, kSyn, {EV_LED, LED_SCROLLL, 0}, kSyn}));
}

TEST(SimulatedKernel, TheConsolesLocksComeWithoutASynReportAndWaitForTheNextOne) {
  SimulatedInput input;
  input.SetConsoleLocks({.num = true});
  const int dev = input.AddDevice(Keyboard());  // the console opens it at once
  EXPECT_EQ(input.leds(dev), (LockState{.num = true}));
  const int other = input.Open("/dev/input/event1");
  const int fd = input.Open("/dev/input/event1");
  EXPECT_TRUE(ReadAll(input, fd).empty());  // held in the input core
  // A grab, then a SYN_REPORT of the grabber's own: the held event goes to
  // it alone, with that SYN_REPORT.
  ASSERT_EQ(input.Ioctl(fd, EVIOCGRAB, reinterpret_cast<void*>(1)), 0);
  const input_event sync{{}, EV_SYN, SYN_REPORT, 0};
  input.Write(fd, &sync, sizeof sync);
  EXPECT_EQ(ReadAll(input, fd), (std::vector<Event>{{EV_LED, LED_NUML, 1}, kSyn}));
  EXPECT_TRUE(ReadAll(input, other).empty());
  // A lone SYN_REPORT passes nothing on.
  input.Write(fd, &sync, sizeof sync);
  EXPECT_TRUE(ReadAll(input, fd).empty());

  // Held off during the grab, shown when it ends.
  input.SetConsoleLocks({.caps = true});
  EXPECT_EQ(input.leds(dev), (LockState{.num = true}));
  ASSERT_EQ(input.Ioctl(fd, EVIOCGRAB, nullptr), 0);
  EXPECT_EQ(input.leds(dev), (LockState{.caps = true}));
  // A lock key on a keyboard nobody grabs is the console's.
  input.PressKey(dev, KEY_NUMLOCK);
  EXPECT_EQ(input.leds(dev), (LockState{.num = true, .caps = true}));
  EXPECT_EQ(input.console_locks(), (LockState{.num = true, .caps = true}));
}

TEST(SimulatedKernel, AHeldKeyRepeatsFromAQuarterSecondOn) {
  SimulatedInput input(0, 10);
  const int dev = input.AddDevice(Keyboard());
  const int fd = input.Open("/dev/input/event1");
  input.HoldKey(dev, KEY_CAPSLOCK);
  for (int i = 0; i < 30; ++i) input.Pump();  // 300 ms
  input.ReleaseKey(dev, KEY_CAPSLOCK);
  const std::vector<Event> events = ReadAll(input, fd);
  ASSERT_EQ(events.size(), 8u) << "a press, two repeats (250 and 283 ms), the release, each with its SYN_REPORT";
  EXPECT_EQ(events[0], (Event{EV_KEY, KEY_CAPSLOCK, 1}));
  EXPECT_EQ(events[2], (Event{EV_KEY, KEY_CAPSLOCK, 2}));
  EXPECT_EQ(events[4], (Event{EV_KEY, KEY_CAPSLOCK, 2}));
  EXPECT_EQ(events[6], (Event{EV_KEY, KEY_CAPSLOCK, 0}));
}

// After a plug-in the console shows its locks on every keyboard; a little
// later KWin writes its own to the new keyboard alone, mutter to every one.
// A lock key on a keyboard nobody grabs is the desktop's, which writes it to
// every keyboard, a grabbed one too; the console's locks stay, its keyboard
// being switched off.
TEST(SimulatedKernel, ADesktopKeepsTheLocksAndWritesThemAsKWinOrMutterDoes) {
  for (const bool mutter : {false, true}) {
    SCOPED_TRACE(mutter ? "mutter" : "KWin");
    SimulatedInput input(0, 10);
    input.SetConsoleLocks({});
    SimDeviceModel first = Keyboard(), second = Keyboard();
    second.node = "event2";
    const int a = input.AddDevice(first);
    input.SetDesktop({.writes_every_keyboard_at_plug = mutter, .locks = {.num = true}});
    EXPECT_EQ(input.leds(a), (LockState{.num = true}));
    const int b = input.AddDevice(second);
    EXPECT_EQ(input.leds(a), LockState{});  // the console's, on every keyboard
    EXPECT_EQ(input.leds(b), LockState{});
    for (int i = 0; i < 25; ++i) input.Pump();  // 250 ms
    EXPECT_EQ(input.leds(b), (LockState{.num = true}));
    EXPECT_EQ(input.leds(a), mutter ? LockState{.num = true} : LockState{});

    const int fd = input.Open("/dev/input/event1");
    ASSERT_EQ(input.Ioctl(fd, EVIOCGRAB, reinterpret_cast<void*>(1)), 0);
    input.PressKey(b, KEY_CAPSLOCK);
    EXPECT_EQ(input.desktop_locks(), (LockState{.num = true, .caps = true}));
    EXPECT_EQ(input.leds(a), (LockState{.num = true, .caps = true}));
    // The grabber reads the desktop's write (the changes only), after KWin
    // the console's own that waited for it.
    const std::vector<Event> written =
        mutter ? std::vector<Event>{{EV_LED, LED_CAPSL, 1}, kSyn}
               : std::vector<Event>{{EV_LED, LED_NUML, 0}, {EV_LED, LED_NUML, 1}, {EV_LED, LED_CAPSL, 1}, kSyn};
    EXPECT_EQ(ReadAll(input, fd), written);
    input.PressKey(a, KEY_NUMLOCK);  // grabbed: the grabber's alone
    EXPECT_EQ(input.desktop_locks(), (LockState{.num = true, .caps = true}));
    EXPECT_EQ(input.console_locks(), LockState{});
    const int tty = input.OpenForReading("/dev/tty0");
    int mode = -1;
    ASSERT_EQ(input.Ioctl(tty, KDGKBMODE, &mode), 0);
    EXPECT_EQ(mode, K_OFF);
  }
}

}  // namespace
}  // namespace varnix
