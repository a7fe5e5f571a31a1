// The X11 backend on a real X server: Xorg in the virtual machine that vm.sh
// boots (its modesetting driver on the VM's virtual display), with its
// keyboards found by udev hot-plug and driven through libinput, as a desktop
// has them. The adapter is the emulator's USB HID keyboard through
// /dev/uhid, beside it a plain USB keyboard: the server keeps a lock state
// for each keyboard and writes it to that keyboard's LEDs, which is how the
// lock keys reach a real adapter at all. Run as root inside the VM only:
// each test suite is one group, one VM, one X server.
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include <signal.h>
#include <sys/wait.h>

#include "emulators/linux/uhid_keyboard.h"
#include "harness/program_session.h"
#include "served_keyboard.h"
#include "vm_test_support.h"

// Last: Xlib's macros (None, Bool, Status) would spoil the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#undef Bool  // ::testing::Bool below; Xlib's Bool is int

namespace varnix::vm {
namespace {

using namespace std::chrono_literals;
using e2e::Child;
using e2e::Clock;

constexpr const char* kDisplay = ":0";

// A connection of the tests' own to the server.
struct Connection {
  Display* display = XOpenDisplay(kDisplay);
  ~Connection() {
    if (display != nullptr) XCloseDisplay(display);
  }
  // Whether a keyboard of this name is attached to the server.
  bool HasKeyboard(const std::string& name) {
    int count = 0;
    XIDeviceInfo* info = XIQueryDevice(display, XIAllDevices, &count);
    bool found = false;
    for (int i = 0; info != nullptr && i < count; ++i)
      found = found || (info[i].use == XISlaveKeyboard && name == info[i].name);
    if (info != nullptr) XIFreeDeviceInfo(info);
    return found;
  }
  // The modifier rows (bit 0 shift ... bit 7 mod5) that hold Scroll_Lock.
  unsigned ScrollLockModifiers() {
    const KeyCode code = XKeysymToKeycode(display, XK_Scroll_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    unsigned mods = 0;
    for (int m = 0; m < 8; ++m)
      for (int k = 0; k < map->max_keypermod; ++k)
        if (map->modifiermap[m * map->max_keypermod + k] == code) mods |= 1u << m;
    XFreeModifiermap(map);
    return mods;
  }
  // Puts Scroll_Lock on mod3 (as `xmodmap -e "add mod3 = Scroll_Lock"`) or
  // takes it off again.
  bool BindScrollLock(bool bind) {
    const KeyCode code = XKeysymToKeycode(display, XK_Scroll_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    map = bind ? XInsertModifiermapEntry(map, code, Mod3MapIndex) : XDeleteModifiermapEntry(map, code, Mod3MapIndex);
    const bool ok = XSetModifierMapping(display, map) == MappingSuccess;
    XFreeModifiermap(map);
    XSync(display, False);
    return ok;
  }
  // The core keyboard's lock indicators.
  LockState Locks() {
    auto on = [&](const char* name) {
      int state = False;
      XkbGetNamedIndicator(display, XInternAtom(display, name, False), nullptr, &state, nullptr, nullptr);
      return state == True;
    };
    return {on("Num Lock"), on("Caps Lock"), on("Scroll Lock")};
  }
};

// Scroll_Lock bound to mod3 while it lives, when asked to bind it; taken off
// again whatever the test's end, so that the next case starts stock.
class ScrollLockBinding {
 public:
  ScrollLockBinding(Connection& x, bool bind) : x_(x), bound_(bind && x.BindScrollLock(true)) {}
  ~ScrollLockBinding() {
    if (bound_) x_.BindScrollLock(false);
  }
  ScrollLockBinding(const ScrollLockBinding&) = delete;
  ScrollLockBinding& operator=(const ScrollLockBinding&) = delete;
  bool bound() const { return bound_; }

 private:
  Connection& x_;
  bool bound_;
};

// Waits until the server has a keyboard of this name (udev's hot-plug adds
// it, and may remove and add it again within half a second), or none.
bool WaitForKeyboard(const std::string& name, bool attached = true, std::chrono::milliseconds limit = 30s) {
  Connection x;
  const auto end = Clock::now() + limit;
  int seen = 0;
  while (x.display != nullptr && Clock::now() < end) {
    seen = x.HasKeyboard(name) == attached ? seen + 1 : 0;
    if (seen == 5) return true;  // so for half a second
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// udev, Xorg and the plain keyboard (whose LEDs the server writes, and which
// taps keys when told), once per group; the emulator and the program per
// test.
class XServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(::geteuid(), 0u) << "the X server tests run as root in the VM that vm.sh boots";
    // The logs stay in the output folder (the current one) for a failure's report.
    const std::string here = std::filesystem::current_path().string();
    ASSERT_NO_FATAL_FAILURE(StartUdev(here, udevd_));
    std::string error;
    {
      std::ofstream conf(here + "/xorg.conf");
      conf << "Section \"ServerFlags\"\n  Option \"AutoAddGPU\" \"false\"\nEndSection\n"
              "Section \"Device\"\n  Identifier \"card\"\n  Driver \"modesetting\"\nEndSection\n";
    }
    auto xorg = Child::Start({"/usr/bin/Xorg", kDisplay, "-config", here + "/xorg.conf", "-logfile", here + "/Xorg.log",
                              "-noreset", "-nolisten", "tcp", "vt1"},
                             {}, here + "/xorg.out", error);
    ASSERT_TRUE(xorg.has_value()) << error;
    xorg_ = new Child(std::move(*xorg));
    const auto end = Clock::now() + 120s;
    bool up = false;
    while (!up && Clock::now() < end && xorg_->running()) {
      up = Connection().display != nullptr;
      if (!up) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(up) << "Xorg did not come up:\n" << test::FileText(here + "/Xorg.log");
    plain_ = new ServedKeyboard;
    ASSERT_TRUE(plain_->Plug(kPlainName, error)) << error;
    ASSERT_TRUE(WaitForKeyboard(kPlainName)) << test::FileText(here + "/Xorg.log");
  }
  static void TearDownTestSuite() {
    delete plain_;
    delete xorg_;  // ends it
    delete udevd_;
    plain_ = nullptr;
    xorg_ = udevd_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(xorg_, nullptr);
    ASSERT_TRUE(xorg_->running()) << "Xorg is gone";
  }
  void TearDown() override {
    StopEmulator();
    if (gadget_) {
      EXPECT_TRUE(Gadgets().empty()) << "the emulator left its gadget";
    }
  }

  std::string PathOf(const std::string& name) const { return folder_.PathOf(name); }

  // From now on the adapter is a USB keyboard gadget on the dummy USB
  // controller, which the server takes through udev and libinput as it
  // takes any USB keyboard: every key report waits for the host's poll
  // (1 ms at high speed, 10 ms at full speed), every LED the server writes
  // goes out as an output report.
  void UseGadget(Speed speed) {
    device_ = GadgetOptions(speed);
    adapter_name_ = kUsbAdapterName;
    gadget_ = true;
  }

  // Starts the emulator as the adapter (through uhid, or as the USB gadget
  // that UseGadget chose) and waits until the server has its keyboard.
  void StartEmulator(const std::string& image, std::vector<std::string> more = {}) {
    StopEmulator();
    std::string error;
    ASSERT_TRUE(emulator_.Start(device_, image, more, error)) << error;
    ASSERT_TRUE(WaitForKeyboard(adapter_name_)) << emulator_.Output();
  }
  void StopEmulator() {
    if (emulator_.child().pid() <= 0) return;
    emulator_.Stop();
    EXPECT_TRUE(WaitForKeyboard(adapter_name_, false)) << "the server keeps the adapter's keyboard";
  }
  std::string EmulatorLogPath() const { return emulator_.LogPath(); }
  std::optional<Image> Stored() const { return emulator_.Stored(); }

  // varnixcfg with these arguments through its X11 backend on the server.
  Outcome Program(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {VARNIX_PROGRAM_PATH, "--backend", "x11"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string error;
    auto child = StartProgram(argv, error);
    EXPECT_TRUE(child.has_value()) << error;
    if (!child) return {};
    return Finish(*child);
  }
  std::optional<Child> StartProgram(const std::vector<std::string>& argv, std::string& error) {
    last_log_ = PathOf("program-" + std::to_string(++programs_) + ".out");
    return Child::Start(argv, {{"DISPLAY", kDisplay}, {"WAYLAND_DISPLAY", ""}}, last_log_, error);
  }
  Outcome Finish(Child& child) {
    Outcome run;
    const std::optional<int> status = child.Wait(180s);
    EXPECT_TRUE(status.has_value()) << "varnixcfg still running";
    run.status = status.value_or(-1);
    run.out = test::FileText(last_log_);
    return run;
  }
  // What went on, for a failure's report.
  std::string Story(const Outcome& run) const { return vm::Story(run, emulator_); }
  // After every ending the server's locks are all off, and so are the plain
  // keyboard's LEDs, which it writes from them.
  void ExpectLocksOff(const std::string& what) {
    EXPECT_EQ(Connection().Locks(), LockState{}) << what;
    EXPECT_TRUE(plain_->WaitForLeds({})) << what << ": the plain keyboard shows " << LedText(plain_->Leds());
  }

  // The command line's round trip (see ExpectCommandLineRoundTrip) through
  // the server, each adapter started by start_adapter(hex); after each
  // ending every lock is off.
  void ReadsWritesAndVerifies(const ImageCase& image,
                              const std::function<void(const std::string& hex)>& start_adapter) {
    ExpectCommandLineRoundTrip(
        image, PathOf("game.toml"), emulator_, start_adapter,
        [&](const std::vector<std::string>& args) { return Program(args); },
        [&](const std::string& step) { ExpectLocksOff(step); });
  }
  void ReadsWritesAndVerifies(const ImageCase& image) {
    ReadsWritesAndVerifies(image, [&](const std::string& hex) { StartEmulator(hex); });
  }

  // Read, write and verify, each with a lock tapped on the plain keyboard
  // while the image crosses: the server toggles the shared lock and writes
  // it to the adapter's LEDs, so the transfer cannot be trusted and ends so,
  // never done; nothing is stored. Needs game.toml, the configuration of
  // kImages[0].
  void ExpectALockPressedOnThePlainKeyboardToDisturb() {
    struct Case {
      const char* command;
      const char* file;
      const char* adapter_holds;  // what an undisturbed transfer would end done with
      std::uint8_t usage;
    };
    const Case cases[] = {
        {"read", "other.toml", kZeros, kUsageCapsLock},
        {"write", "game.toml", kZeros, kUsageNumLock},
        {"verify", "game.toml", kImages[0].image, kUsageScrollLock},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.command);
      StartEmulator(c.adapter_holds, {"--delay", "20"});
      std::thread user([usage = c.usage, log = EmulatorLogPath()] {
        WaitForPresses(log, 8);
        plain_->Tap(usage);
      });
      const Outcome run = Program({c.command, PathOf(c.file)});
      user.join();
      EXPECT_EQ(run.status, 10) << Story(run);
      EXPECT_NE(run.out.find("transfer disturbed"), std::string::npos) << run.out;
      EXPECT_EQ(ImageToHex(Stored().value_or(Image{})), c.adapter_holds);
      ExpectLocksOff(c.command);
    }
    EXPECT_FALSE(std::filesystem::exists(PathOf("other.toml")));
  }

  static Child* udevd_;
  static Child* xorg_;
  static ServedKeyboard* plain_;
  test::TestFolder folder_{"varnix-xorg"};
  Emulator emulator_{folder_};
  // The emulator's options for its device, and the name the server gives it.
  std::vector<std::string> device_{"--uhid"};
  std::string adapter_name_ = kUhidAdapterName;
  bool gadget_ = false;
  std::string last_log_;
  int programs_ = 0;
};

Child* XServerTest::udevd_ = nullptr;
Child* XServerTest::xorg_ = nullptr;
ServedKeyboard* XServerTest::plain_ = nullptr;

// Scroll_Lock as the stock keymap leaves it (on no modifier: the backend
// binds it while it runs) or bound to mod3 beforehand.
class XServerCommandLine : public XServerTest, public ::testing::WithParamInterface<std::tuple<bool, ImageCase>> {};

// Read into a file, write that file into an adapter that held nothing (with
// the write's own verify), and verify it again; after each, every lock is
// off, and Scroll_Lock is on the modifiers it was on before.
TEST_P(XServerCommandLine, ReadsWritesAndVerifiesEveryJoystickType) {
  const auto [bound, image] = GetParam();
  Connection x;
  ASSERT_NE(x.display, nullptr);
  ASSERT_EQ(x.ScrollLockModifiers(), 0u) << "the stock keymap puts Scroll_Lock on a modifier";
  const ScrollLockBinding binding(x, bound);
  ASSERT_EQ(binding.bound(), bound);
  const unsigned modifiers = x.ScrollLockModifiers();

  ReadsWritesAndVerifies(image);

  EXPECT_EQ(x.ScrollLockModifiers(), modifiers) << "Scroll_Lock's modifiers were not given back";
}

INSTANTIATE_TEST_SUITE_P(
    Xorg, XServerCommandLine, ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kImages)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) ? "Bound" : "Stock") + std::get<1>(info.param).name;
    });

// What is not a plain transfer.
class XServerEndings : public XServerTest {
 protected:
  // A file to write: the configuration of kImages[0], read undisturbed.
  void ReadFile() {
    StartEmulator(kImages[0].image);
    const Outcome read = Program({"read", PathOf("game.toml")});
    ASSERT_EQ(read.status, 0) << Story(read);
  }
};

// A lock key pressed on the plain keyboard while the image crosses.
TEST_F(XServerEndings, ALockPressedOnThePlainKeyboardDisturbsTheTransfer) {
  ReadFile();
  ExpectALockPressedOnThePlainKeyboardToDisturb();
}

// The adapter unplugged in the middle of a transfer (the emulator removes
// its device after 20 pairs, and the server its keyboard): never done; once
// it is back, the next transfer finds it.
TEST_F(XServerEndings, AnAdapterUnpluggedInTheMiddleNeverEndsDone) {
  StartEmulator(kImages[0].image, {"--stop-after", "20"});
  const Outcome cut = Program({"read", PathOf("game.toml")});
  EXPECT_NE(cut.status, 0) << Story(cut);
  EXPECT_EQ(cut.out.find("done"), std::string::npos) << cut.out;
  EXPECT_FALSE(std::filesystem::exists(PathOf("game.toml")));
  ExpectLocksOff("cut");
  ASSERT_TRUE(emulator_.child().Wait(10s).has_value()) << "the emulator did not stop after its pairs";

  StartEmulator(kImages[0].image);
  const Outcome back = Program({"read", PathOf("game.toml")});
  EXPECT_EQ(back.status, 0) << Story(back);
}

// A second program while the first one talks to the adapter: refused at
// once, and the first one's transfer ends done.
TEST_F(XServerEndings, ASecondProgramIsRefusedWhileTheFirstTalks) {
  StartEmulator(kImages[0].image, {"--delay", "20"});
  std::string error;
  auto first = StartProgram({VARNIX_PROGRAM_PATH, "--backend", "x11", "read", PathOf("game.toml")}, error);
  ASSERT_TRUE(first.has_value()) << error;
  const std::string first_log = last_log_;
  WaitForPresses(EmulatorLogPath(), 8);
  const Outcome second = Program({"read", PathOf("second.toml")});
  EXPECT_EQ(second.status, 9) << second.out;
  last_log_ = first_log;
  const Outcome done = Finish(*first);
  EXPECT_EQ(done.status, 0) << Story(done);
  EXPECT_FALSE(std::filesystem::exists(PathOf("second.toml")));
  ExpectLocksOff("after both");
}

// The window (varnixcfg with no command, on the toolkit's X platform)
// through the X11 backend on the real server, driven as a user drives it:
// clicks through XTest, the gauges read from the screen.
class XorgWindowTest : public XServerTest {
 protected:
  // The window on the server, once the adapter is there.
  void OpenWindow(e2e::ProgramSession& session) {
    std::string error;
    ASSERT_TRUE(session.UseServer(kDisplay, error)) << error;
    ASSERT_TRUE(session.StartProgram(error)) << error;
  }
  // Clicks the button of a transaction and waits for its gauge's ending,
  // then for the ending's half-second wait, after which the buttons take
  // clicks again.
  e2e::Ending Run(e2e::ProgramSession& session, const std::string& what) {
    const e2e::Ending ending = session.RunTransaction("Button" + what, "Gauge" + what, 60s);
    EXPECT_TRUE(ending.ended) << what << " did not end\n" << session.Output() << emulator_.Log();
    std::this_thread::sleep_for(1s);
    return ending;
  }
  static void ExpectGauge(const e2e::Ending& ending, Rgb colour, int progress, const std::string& what) {
    ASSERT_TRUE(ending.look.color.has_value()) << what << ": nothing filled";
    EXPECT_EQ(*ending.look.color, colour) << what;
    EXPECT_NEAR(ending.look.progress, progress, 2) << what;
  }
  // With the emulator serving image, in one window: a Read of it, a Write
  // of what the Read put into the lists into an adapter that held nothing
  // (so the image crosses both ways), then the image stored checked (the
  // window's Write has no verify of its own), and a Verify; each green at
  // 100 % with every lock off.
  void ReadsWritesAndVerifiesInTheWindow(e2e::ProgramSession& session, const char* image) {
    StartEmulator(image);
    OpenWindow(session);
    ExpectGauge(Run(session, "Read"), kGreen, 100, "read");
    ExpectLocksOff("read");

    StartEmulator(kZeros);
    ExpectGauge(Run(session, "Write"), kGreen, 100, "write");
    ExpectLocksOff("write");
    EXPECT_TRUE(WaitForStored(image)) << ImageToHex(Stored().value_or(Image{}));
    ExpectGauge(Run(session, "Verify"), kGreen, 100, "verify");
    ExpectLocksOff("verify");
  }
  // Waits until the adapter's state file holds the image (the emulator
  // writes it once the write's last pair is in).
  bool WaitForStored(const std::string& image) {
    const auto end = Clock::now() + 5s;
    while (ImageToHex(Stored().value_or(Image{})) != image) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
};

// Scroll_Lock stock or bound beforehand, as for the command line; the three
// images between them hold every joystick type.
class XorgWindow : public XorgWindowTest, public ::testing::WithParamInterface<std::tuple<bool, ImageCase>> {};

// One window for all: a Read of the adapter's image, a Write of what it put
// into the lists into an adapter that held nothing (so the image crossed
// both ways through the window), a Verify; each ends green at 100 %, with
// every lock off and the plain keyboard's LEDs off. Closed, the window ends
// the program, and Scroll_Lock is on the modifiers it was on before.
TEST_P(XorgWindow, ReadsWritesAndVerifiesThroughTheWindow) {
  const auto [bound, image] = GetParam();
  Connection x;
  ASSERT_NE(x.display, nullptr);
  const ScrollLockBinding binding(x, bound);
  ASSERT_EQ(binding.bound(), bound);
  const unsigned modifiers = x.ScrollLockModifiers();

  e2e::ProgramSession session(VARNIX_PROGRAM_PATH, "", folder_.path());
  ReadsWritesAndVerifiesInTheWindow(session, image.image);

  ASSERT_TRUE(session.program().running()) << session.Output();
  session.driver().CloseWindow(e2e::kWindowTitle);
  EXPECT_EQ(session.program().Wait(20s), 0) << session.Output();
  EXPECT_EQ(x.ScrollLockModifiers(), modifiers) << "Scroll_Lock's modifiers were not given back";
}

INSTANTIATE_TEST_SUITE_P(Xorg, XorgWindow,
                         ::testing::Values(std::tuple(false, kImages[0]), std::tuple(true, kImages[1]),
                                           std::tuple(false, kImages[2])),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "Bound" : "Stock") +
                                  std::get<1>(info.param).name;
                         });

// The window with the adapter as the USB keyboard gadget at both speeds:
// a Write in the window has no verify of its own, so what the adapter
// stored is checked after it.
class XorgWindowUsb : public XorgWindowTest, public ::testing::WithParamInterface<Speed> {};

TEST_P(XorgWindowUsb, ReadsWritesAndVerifiesThroughTheWindow) {
  UseGadget(GetParam());
  e2e::ProgramSession session(VARNIX_PROGRAM_PATH, "", folder_.path());
  ReadsWritesAndVerifiesInTheWindow(session, kImages[2].image);
}

INSTANTIATE_TEST_SUITE_P(Xorg, XorgWindowUsb, ::testing::Values(Speed::High, Speed::Full),
                         [](const auto& info) { return std::string(info.param == Speed::High ? "High" : "Full"); });

class XorgWindowEndings : public XorgWindowTest {};

// A lock key tapped on the plain keyboard while a Write crosses: red, never
// green, nothing stored, every lock off; the next Write runs green.
TEST_F(XorgWindowEndings, ALockPressedOnThePlainKeyboardTurnsTheGaugeRed) {
  StartEmulator(kImages[0].image);
  e2e::ProgramSession session(VARNIX_PROGRAM_PATH, "", folder_.path());
  OpenWindow(session);
  ExpectGauge(Run(session, "Read"), kGreen, 100, "read");

  StartEmulator(kZeros, {"--delay", "20"});
  std::thread user([log = EmulatorLogPath()] {
    WaitForPresses(log, 8);
    plain_->Tap(kUsageCapsLock);
  });
  const e2e::Ending disturbed = Run(session, "Write");
  user.join();
  ASSERT_TRUE(disturbed.look.color.has_value()) << session.Output();
  EXPECT_EQ(*disturbed.look.color, kRed) << session.Output() << emulator_.Log();
  ExpectLocksOff("disturbed");
  EXPECT_EQ(ImageToHex(Stored().value_or(Image{})), kZeros);

  ExpectGauge(Run(session, "Write"), kGreen, 100, "write again");
  EXPECT_TRUE(WaitForStored(kImages[0].image)) << ImageToHex(Stored().value_or(Image{}));
}

// A second window on the same display while the first one writes: its Read
// is refused at once (red at 0 %, nothing sent), the first one's Write ends
// green with its image stored; once it is done, the second window's Read
// runs and gets that image.
TEST_F(XorgWindowEndings, ASecondWindowIsRefusedWhileTheFirstWrites) {
  StartEmulator(kImages[2].image);
  e2e::ProgramSession session(VARNIX_PROGRAM_PATH, "", folder_.path());
  OpenWindow(session);
  ExpectGauge(Run(session, "Read"), kGreen, 100, "first read");
  const e2e::Point second_at{session.origin().x + 540, session.origin().y};
  Child second;
  std::string error;
  ASSERT_TRUE(session.StartSecondProgram(second, second_at, error)) << error;

  StartEmulator(kZeros, {"--delay", "20"});
  const auto t0 = Clock::now();
  session.Click("ButtonWrite");
  WaitForPresses(EmulatorLogPath(), 8);  // the image is crossing
  const std::size_t presses = Presses(EmulatorLogPath());
  session.driver().Click(session.ControlCentreAt(second_at, "ButtonRead"));
  e2e::GaugeLook refused;
  const auto end = Clock::now() + 10s;
  while (Clock::now() < end && refused.color != kRed) {
    std::this_thread::sleep_for(20ms);
    refused = session.GaugeAt(second_at, "GaugeRead");
  }
  ASSERT_TRUE(refused.color.has_value()) << "the second window's Read did not end";
  EXPECT_EQ(*refused.color, kRed);
  EXPECT_LE(refused.progress, 2) << "the second window's Read started";

  const e2e::Ending write = session.WaitForEnding("GaugeWrite", t0, 60s);
  ASSERT_TRUE(write.ended) << session.Output() << emulator_.Log();
  ExpectGauge(write, kGreen, 100, "write");
  EXPECT_GT(Presses(EmulatorLogPath()), presses) << "the first window's Write went on";
  std::this_thread::sleep_for(1s);
  ExpectLocksOff("write");
  EXPECT_TRUE(WaitForStored(kImages[2].image)) << ImageToHex(Stored().value_or(Image{}));
  ASSERT_TRUE(second.running()) << "the refused window goes on";

  const auto t1 = Clock::now();
  session.driver().Click(session.ControlCentreAt(second_at, "ButtonRead"));
  const e2e::Ending read = session.WaitForEndingAt(second_at, "GaugeRead", t1, 60s);
  ASSERT_TRUE(read.ended) << test::FileText(folder_.path() / "program2.out") << emulator_.Log();
  ExpectGauge(read, kGreen, 100, "second read");
  std::this_thread::sleep_for(1s);
  ExpectLocksOff("second read");
}

// The command line with the adapter as the USB keyboard gadget.
class XorgUsbTest : public XServerTest {};

class XorgUsb : public XorgUsbTest, public ::testing::WithParamInterface<std::tuple<Speed, ImageCase>> {};

// Read into a file, write that file into an adapter that held nothing (with
// the write's own verify), and verify it again, at the poll interval that
// the speed says; after each, every lock is off.
TEST_P(XorgUsb, ReadsWritesAndVerifiesThroughTheServer) {
  const auto [speed, image] = GetParam();
  UseGadget(speed);
  ReadsWritesAndVerifies(image, [&, speed = speed](const std::string& hex) {
    StartEmulator(hex);
    EXPECT_EQ(InInterval(), speed == Speed::High ? "1ms" : "10ms");
  });
}

INSTANTIATE_TEST_SUITE_P(
    Xorg, XorgUsb, ::testing::Combine(::testing::Values(Speed::High, Speed::Full), ::testing::ValuesIn(kImages)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) == Speed::High ? "High" : "Full") + std::get<1>(info.param).name;
    });

class XorgUsbEndings : public XorgUsbTest, public ::testing::WithParamInterface<Speed> {};

// A lock key pressed on the plain keyboard while the image crosses the USB
// keyboard: never done.
TEST_P(XorgUsbEndings, ALockPressedOnThePlainKeyboardDisturbsTheTransfer) {
  UseGadget(GetParam());
  StartEmulator(kImages[0].image);
  const Outcome read = Program({"read", PathOf("game.toml")});
  ASSERT_EQ(read.status, 0) << Story(read);
  ExpectALockPressedOnThePlainKeyboardToDisturb();
}

INSTANTIATE_TEST_SUITE_P(Xorg, XorgUsbEndings, ::testing::Values(Speed::High, Speed::Full),
                         [](const auto& info) { return std::string(info.param == Speed::High ? "High" : "Full"); });

// Programs that keep the VM's one processor busy while they live, as a
// desktop's other programs may: the kernel's LED work then waits its turn.
class BusyProcessor {
 public:
  explicit BusyProcessor(int programs) {
    for (int i = 0; i < programs; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        std::atomic<unsigned> turns{0};
        for (;;) turns.fetch_add(1, std::memory_order_relaxed);
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyProcessor() {
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  std::size_t size() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

// Writes one after another with the processor busy, each without its
// verify, as the window writes: every Write that says done has been kept by
// the adapter. The closing pair that tells the adapter to keep the image is
// never acknowledged, and the release follows it; switched off at once, its
// strobe reached the adapter as no change in 6 of 40 Writes here.
TEST_F(XorgUsbTest, EveryWriteThatSaysDoneWasKeptWhileTheProcessorIsBusy) {
  UseGadget(Speed::High);
  const ImageCase& first = kImages[0];
  const ImageCase& second = kImages[2];
  StartEmulator(first.image);
  ASSERT_EQ(Program({"read", PathOf("first.toml")}).status, 0);
  StartEmulator(second.image);
  ASSERT_EQ(Program({"read", PathOf("second.toml")}).status, 0);
  const BusyProcessor busy(3);
  ASSERT_EQ(busy.size(), 3u);
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE("write " + std::to_string(i + 1));
    const ImageCase& image = i % 2 == 0 ? first : second;
    const Outcome write = Program({"write", "--no-verify", PathOf(i % 2 == 0 ? "first.toml" : "second.toml")});
    ASSERT_EQ(write.status, 0) << Story(write);
    EXPECT_EQ(ImageToHex(Stored().value_or(Image{})), image.image) << Story(write);
  }
}

}  // namespace
}  // namespace varnix::vm
