// The real program and the emulated adapter on Debian's own kernel, in the
// virtual machine that vm.sh boots: the adapter is a USB HID keyboard made
// through /dev/uhid (which the kernel's HID stack drives as it drives the
// adapter on USB) or a uinput keyboard; the program reaches it through its
// device backend and the real evdev nodes, beside the console's keyboard
// handler and its LED triggers. Run as root inside the VM only: each test
// suite is one group, one VM.
#include <fcntl.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "emulators/linux/uhid_keyboard.h"
#include "harness/program_session.h"
#include "served_keyboard.h"
#include "vm_test_support.h"

namespace varnix::vm {
namespace {

using namespace std::chrono_literals;
using e2e::Child;
using e2e::Clock;

enum class Mode { Uhid, Uinput };

const char* ModeName(Mode mode) { return mode == Mode::Uhid ? "Uhid" : "Uinput"; }
// The name each of the emulator's devices gives itself.
const char* DeviceName(Mode mode) {
  return mode == Mode::Uhid ? kUhidAdapterName : "VARNIX adapter (emulated)";
}


// The console's lock state (the foreground VT's), as a user sets it with the
// lock keys on the text console: the kernel shows it on every keyboard that
// nobody grabs.
bool SetConsoleLocks(const LockState& s) {
  const int fd = ::open("/dev/tty0", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const unsigned long flags = (s.scroll ? LED_SCR : 0) | (s.num ? LED_NUM : 0) | (s.caps ? LED_CAP : 0);
  const bool done = ::ioctl(fd, KDSKBLED, flags) == 0;
  ::close(fd);
  return done;
}

// The console's lock state, as SetConsoleLocks sets it and its lock keys
// toggle it; nothing when it cannot be read.
std::optional<LockState> ConsoleLocks() {
  const int fd = ::open("/dev/tty0", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char flags = 0;
  const bool read = ::ioctl(fd, KDGKBLED, &flags) == 0;
  ::close(fd);
  if (!read) return std::nullopt;
  return LockState{(flags & LED_NUM) != 0, (flags & LED_CAP) != 0, (flags & LED_SCR) != 0};
}

// Waits until the node's LEDs are s (the kernel applies the console's
// state through a tasklet and the HID output through a work queue).
bool WaitForLeds(const std::string& node, const LockState& s, std::chrono::milliseconds limit = 5s) {
  const auto end = Clock::now() + limit;
  while (NodeLeds(node) != s) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The plain keyboard, which presses keys when told, and its event node.
class PlainKeyboard : public ServedKeyboard {
 public:
  bool Plug(const std::string& name, std::string& error) {
    if (!ServedKeyboard::Plug(name, error)) return false;
    node_ = WaitForNode(name);
    if (node_.empty()) error = "no event node came for " + name;
    return !node_.empty();
  }
  const std::string& node() const { return node_; }
  // Key reports: usage down (0: all up).
  bool Report(std::uint8_t usage) {
    return With([usage](UhidKeyboard& keyboard) {
      std::string error;
      return keyboard.Report(usage, error);
    });
  }

 private:
  std::string node_;
};

class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "the kernel tests run as root in the VM that vm.sh boots";
    // Fresh LED state: the console's locks all off.
    ASSERT_TRUE(SetConsoleLocks({})) << std::strerror(errno);
  }
  void TearDown() override {
    StopEmulator();
    SetConsoleLocks({});
  }

  std::string PathOf(const std::string& name) const { return folder_.PathOf(name); }

  // Starts the emulator as the adapter and waits for its event node.
  void StartEmulator(Mode mode, const std::string& image, std::vector<std::string> more = {}) {
    std::string error;
    ASSERT_TRUE(emulator_.Start({mode == Mode::Uhid ? "--uhid" : "--uinput"}, image, more, error)) << error;
    adapter_node_ = WaitForNode(DeviceName(mode));
    ASSERT_FALSE(adapter_node_.empty()) << emulator_.Output();
    // The console's keyboard handler opens the new keyboard and gives it
    // its LED state; let that settle before a transfer starts.
    std::this_thread::sleep_for(300ms);
  }
  void StopEmulator() { emulator_.Stop(); }
  std::string EmulatorLogPath() const { return emulator_.LogPath(); }
  std::string EmulatorLog() const { return emulator_.Log(); }
  std::optional<Image> Stored() const { return emulator_.Stored(); }

  // varnixcfg with these arguments through its device backend; as_user:
  // run as nobody instead of root.
  Outcome Program(const std::vector<std::string>& args, bool as_user = false) {
    std::vector<std::string> argv;
    if (as_user) argv = AsNobody();
    argv.push_back(VARNIX_PROGRAM_PATH);
    argv.push_back("--backend");
    argv.push_back("device");
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
                      PathOf("program-" + std::to_string(++programs_) + ".out"));
  }
  // What went on, for a failure's report.
  std::string Story(const Outcome& run) const { return vm::Story(run, emulator_); }

  test::TestFolder folder_{"varnix-vm"};
  Emulator emulator_{folder_};
  std::string adapter_node_;
  int programs_ = 0;
};

class CommandLine : public KernelTest, public ::testing::WithParamInterface<std::tuple<Mode, ImageCase>> {};

// Read into a file, write that file into an adapter that held nothing (with
// the write's own verify), and verify it again: the adapter then holds the
// image it served first.
TEST_P(CommandLine, ReadsWritesAndVerifiesEveryJoystickType) {
  const auto [mode, image] = GetParam();
  ExpectCommandLineRoundTrip(
      image, PathOf("game.toml"), emulator_, [&, mode = mode](const std::string& hex) { StartEmulator(mode, hex); },
      [&](const std::vector<std::string>& args) { return Program(args); });
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, CommandLine,
    ::testing::Combine(::testing::Values(Mode::Uhid, Mode::Uinput), ::testing::ValuesIn(kImages)),
    [](const auto& info) {
      return std::string(ModeName(std::get<0>(info.param))) + std::get<1>(info.param).name;
    });

// Adapters that differ as the hand-shake allows, through uhid: one that
// acknowledges the closing pair and the last take inside the host's hold of
// that strobe, and a mix of the other choices with a blind acknowledgement.
class CommandLineVariants : public KernelTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(CommandLineVariants, EveryTransferIsRightAndNoStrobeFollowsTheLast) {
  ExpectRoundTripWithAdapterVariant(
      PathOf("game.toml"), emulator_, [&](const std::string& hex) { StartEmulator(Mode::Uhid, hex, GetParam()); },
      [&](const std::vector<std::string>& args) { return Program(args); }, [&] { return adapter_node_; });
}

INSTANTIATE_TEST_SUITE_P(Kernel, CommandLineVariants,
                         ::testing::Values(std::vector<std::string>{"--end-ack", "3"},
                                           std::vector<std::string>{"--end-ack", "10", "--end-ack-blind",
                                                                    "--caps-first", "--press-gap", "20",
                                                                    "--jitter", "30", "--seed", "3"}),
                         [](const auto& info) { return info.index == 0 ? "EndAckedInTheHold" : "Mixed"; });

class CommandLineEndings : public KernelTest {};

// An adapter that holds another configuration: the verify says so; no
// adapter at all: the read says what to do.
TEST_F(CommandLineEndings, AMismatchAndNoAdapterEndAsTheySay) {
  StartEmulator(Mode::Uhid, kImages[0].image);
  const Outcome read = Program({"read", PathOf("game.toml")});
  ASSERT_EQ(read.status, 0) << Story(read);
  StartEmulator(Mode::Uhid, kImages[1].image);
  const Outcome verify = Program({"verify", PathOf("game.toml")});
  EXPECT_EQ(verify.status, 7) << Story(verify);
  StopEmulator();
  const Outcome none = Program({"read"});
  EXPECT_EQ(none.status, 4) << none.out;
  EXPECT_NE(none.out.find("No VARNIX adapter was found"), std::string::npos) << none.out;
}

// The console's locks, as a text console user leaves them: Debian's kernel
// shows them on every new keyboard through its LED triggers (events without
// a SYN_REPORT) and shows them again when a grab ends.
class Console : public KernelTest, public ::testing::WithParamInterface<LockState> {};

// Set before the adapter comes: a Read, a Write (with its verify) and a
// Verify run undisturbed, and after each the adapter shows the console's
// locks again.
TEST_P(Console, LocksSetBeforeTheAdapterCameDisturbNoTransfer) {
  const LockState console = GetParam();
  ASSERT_TRUE(SetConsoleLocks(console));
  StartEmulator(Mode::Uhid, kImages[1].image);
  ASSERT_TRUE(WaitForLeds(adapter_node_, console)) << LedText(NodeLeds(adapter_node_));
  for (const char* command : {"read", "write", "verify"}) {
    const Outcome run = Program({command, PathOf("game.toml")});
    ASSERT_EQ(run.status, 0) << command << "\n" << Story(run);
    EXPECT_TRUE(WaitForLeds(adapter_node_, console)) << command << ": " << LedText(NodeLeds(adapter_node_));
  }
  EXPECT_EQ(ImageToHex(*Stored()), kImages[1].image);
}

INSTANTIATE_TEST_SUITE_P(Kernel, Console,
                         ::testing::Values(LockState{true, false, false}, LockState{false, true, false},
                                           LockState{true, true, true}),
                         [](const auto& info) {
                           const LockState& s = info.param;
                           return std::string(s.num ? "Num" : "") + (s.caps ? "Caps" : "") + (s.scroll ? "Scroll" : "");
                         });

class ConsoleChange : public KernelTest {};

// The console's locks changed during a write: held off while the program
// holds the adapter, applied when it lets go, which is between the write and
// its verify: neither is corrupted, and the adapter then shows the new locks.
TEST_F(ConsoleChange, TheConsolesReapplyAfterTheGrabCorruptsNoTransfer) {
  StartEmulator(Mode::Uhid, kImages[0].image);
  ASSERT_EQ(Program({"read", PathOf("game.toml")}).status, 0);
  StartEmulator(Mode::Uhid, kZeros, {"--delay", "20"});
  std::thread change([log = EmulatorLogPath()] {
    WaitForPresses(log, 8);  // the image is crossing
    SetConsoleLocks({true, true, false});
  });
  const Outcome write = Program({"write", PathOf("game.toml")});
  change.join();
  EXPECT_EQ(write.status, 0) << Story(write);
  EXPECT_EQ(ImageToHex(Stored().value_or(Image{})), kImages[0].image);
  EXPECT_TRUE(WaitForLeds(adapter_node_, {true, true, false})) << LedText(NodeLeds(adapter_node_));
}

// A USB keyboard beside the adapter, found before it or after it: the
// program talks to both until the adapter answers, then lets the keyboard
// go, which shows the console's locks as before.
class Candidates : public KernelTest, public ::testing::WithParamInterface<bool> {};

TEST_P(Candidates, APlainKeyboardIsLetGoWithItsLightsAsTheyWere) {
  const bool keyboard_first = GetParam();
  const LockState console{true, false, false};
  ASSERT_TRUE(SetConsoleLocks(console));
  PlainKeyboard keyboard;
  std::string error;
  if (keyboard_first) {
    ASSERT_TRUE(keyboard.Plug(kPlainName, error)) << error;
  }
  StartEmulator(Mode::Uhid, kImages[2].image);
  if (!keyboard_first) {
    ASSERT_TRUE(keyboard.Plug(kPlainName, error)) << error;
  }
  ASSERT_TRUE(WaitForLeds(keyboard.node(), console));
  for (const char* command : {"read", "verify"}) {
    const Outcome run = Program({command, PathOf("game.toml")});
    EXPECT_EQ(run.status, 0) << command << "\n" << Story(run);
    EXPECT_TRUE(WaitForLeds(keyboard.node(), console)) << command << ": " << LedText(NodeLeds(keyboard.node()));
    EXPECT_TRUE(WaitForLeds(adapter_node_, console)) << command << ": " << LedText(NodeLeds(adapter_node_));
  }
}

INSTANTIATE_TEST_SUITE_P(Kernel, Candidates, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "KeyboardFirst" : "AdapterFirst");
});

// Someone else's lock changes during a transfer.
class Disturbance : public KernelTest {
 protected:
  // A file to write: the configuration of kImages[0], read undisturbed.
  void ReadFile() {
    StartEmulator(Mode::Uhid, kImages[0].image);
    const Outcome read = Program({"read", PathOf("game.toml")});
    ASSERT_EQ(read.status, 0) << Story(read);
  }
};

// Another program writes an LED on the adapter's own node while the image
// crosses: the kernel passes it to the device even though the program holds
// the grab, so the transfer cannot be trusted and ends so, never green.
TEST_F(Disturbance, AnotherClientWritingAnLedOnTheAdaptersNodeDisturbsTheTransfer) {
  ReadFile();
  for (const char* command : {"read", "write"}) {
    SCOPED_TRACE(command);
    StartEmulator(Mode::Uhid, kImages[1].image, {"--delay", "20"});
    std::thread writer([node = adapter_node_, log = EmulatorLogPath()] {
      WaitForPresses(log, 8);
      const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) return;
      unsigned long bits[1] = {};
      ::ioctl(fd, EVIOCGLED(sizeof bits), bits);
      input_event events[2] = {};
      events[0].type = EV_LED;
      events[0].code = LED_CAPSL;
      events[0].value = (bits[0] >> LED_CAPSL & 1) ? 0 : 1;
      events[1].type = EV_SYN;
      events[1].code = SYN_REPORT;
      [[maybe_unused]] const ssize_t n = ::write(fd, events, sizeof events);
      ::close(fd);
    });
    const Outcome run = Program({command, PathOf("game.toml")});
    writer.join();
    EXPECT_EQ(run.status, 10) << Story(run);
    EXPECT_NE(run.out.find("disturbed"), std::string::npos) << run.out;
    if (std::string(command) == "write") {
      EXPECT_EQ(ImageToHex(Stored().value_or(Image{})), kImages[1].image);  // nothing stored
    }
  }
}

// After a disturbed ending the adapter, in the middle of its transfer, may
// answer the last strobe it saw: here the console's Scroll Lock, given back
// to it at the release. Its presses must not reach the console, which would
// toggle its locks with them: they stay as the user left them, and the
// adapter shows them.
TEST_F(Disturbance, TheAdaptersLateAnswerLeavesTheConsolesLocksAlone) {
  const LockState console{false, false, true};
  ASSERT_TRUE(SetConsoleLocks(console));
  StartEmulator(Mode::Uhid, kImages[1].image, {"--delay", "20"});
  ASSERT_TRUE(WaitForLeds(adapter_node_, console)) << LedText(NodeLeds(adapter_node_));
  std::thread writer([node = adapter_node_, log = EmulatorLogPath()] {
    WaitForPresses(log, 8);
    const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    input_event events[2] = {};
    events[0].type = EV_LED;
    events[0].code = LED_NUML;
    events[0].value = (NodeLeds(node).num) ? 0 : 1;
    events[1].type = EV_SYN;
    events[1].code = SYN_REPORT;
    [[maybe_unused]] const ssize_t n = ::write(fd, events, sizeof events);
    ::close(fd);
  });
  const Outcome run = Program({"read", PathOf("game.toml")});
  writer.join();
  EXPECT_EQ(run.status, 10) << Story(run);
  // The emulated adapter goes quiet 1.5 s after the last change it saw.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(ConsoleLocks(), console) << Story(run);
  EXPECT_TRUE(WaitForLeds(adapter_node_, console)) << LedText(NodeLeds(adapter_node_));
}

// A user's lock keys on another keyboard while the image crosses: a tap of
// Caps Lock, and Caps Lock held down (the kernel repeats it). The program
// has let that keyboard go by then, so the console takes the keys, and shows
// its new Caps Lock on the adapter only once the program lets go: the
// transfer is not touched and ends done, with the right image.
TEST_F(Disturbance, LockKeysOnAnotherKeyboardLeaveTheTransferWhole) {
  ReadFile();
  PlainKeyboard keyboard;
  std::string error;
  ASSERT_TRUE(keyboard.Plug(kPlainName, error)) << error;
  struct Case {
    const char* what;
    std::chrono::milliseconds held;
  };
  for (const Case& c : {Case{"a tap", 0ms}, Case{"held for a second", 1000ms}}) {
    SCOPED_TRACE(c.what);
    StartEmulator(Mode::Uhid, kZeros, {"--delay", "20"});
    std::thread user([&keyboard, held = c.held, log = EmulatorLogPath()] {
      WaitForPresses(log, 8);
      keyboard.Report(kUsageCapsLock);
      std::this_thread::sleep_for(held);
      keyboard.Report(0);
    });
    const Outcome write = Program({"write", PathOf("game.toml")});
    user.join();
    EXPECT_EQ(write.status, 0) << Story(write);
    EXPECT_EQ(ImageToHex(Stored().value_or(Image{})), kImages[0].image);
  }
}

// A node that the user may not open: the message names it, says what is
// missing and what to run, and the program ends with status 4.
class Permission : public KernelTest {};

TEST_F(Permission, ANodeTheUserMayNotOpenIsNamedWithTheCommandThatGivesAccess) {
  StartEmulator(Mode::Uhid, kImages[0].image);
  const Outcome run = Program({"read"}, true);
  EXPECT_EQ(run.status, 4) << run.out;
  EXPECT_NE(run.out.find(adapter_node_), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("may not read and write it"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("sudo varnixcfg --setup"), std::string::npos) << run.out;
}

// The adapter going away.
class Unplug : public KernelTest, public ::testing::WithParamInterface<Mode> {};

// In the middle of a transfer (the emulator removes its device after 20
// pairs): never done; between transfers: the next transfer finds none, and
// once it is back, finds it again.
TEST_P(Unplug, InTheMiddleNeverEndsDoneAndBetweenTransfersTheAdapterIsFoundAgain) {
  StartEmulator(GetParam(), kImages[0].image, {"--stop-after", "20"});
  const Outcome cut = Program({"read", PathOf("game.toml")});
  EXPECT_NE(cut.status, 0) << Story(cut);
  EXPECT_EQ(cut.out.find("done"), std::string::npos) << cut.out;
  EXPECT_FALSE(std::filesystem::exists(PathOf("game.toml")));
  ASSERT_TRUE(emulator_.child().Wait(10s).has_value()) << "the emulator did not stop after its pairs";

  const Outcome none = Program({"read"});
  EXPECT_EQ(none.status, 4) << none.out;
  StartEmulator(GetParam(), kImages[0].image);
  const Outcome back = Program({"read", PathOf("game.toml")});
  EXPECT_EQ(back.status, 0) << Story(back);
}

INSTANTIATE_TEST_SUITE_P(Kernel, Unplug, ::testing::Values(Mode::Uhid, Mode::Uinput),
                         [](const auto& info) { return std::string(ModeName(info.param)); });

// The window on an X server in the VM (Xvfb), through the device backend:
// one program for several transfers, the adapter unplugged between two of
// them and plugged in again.
class Window : public KernelTest {};

TEST_F(Window, ReadsThroughTheRealKernelAndFindsTheAdapterAgainWhenItIsBack) {
  StartEmulator(Mode::Uhid, kImages[0].image);
  e2e::ProgramSession session(VARNIX_PROGRAM_PATH, "", folder_.path());
  session.program_args = {"--backend", "device"};
  std::string error;
  ASSERT_TRUE(session.Start(error)) << error << session.Output();
  const e2e::Ending read = session.RunTransaction("ButtonRead", "GaugeRead", 60s);
  ASSERT_TRUE(read.ended) << session.Output();
  EXPECT_EQ(read.look.color, kGreen) << session.Output() << EmulatorLog();
  std::this_thread::sleep_for(1s);  // the ending's half-second wait, then the buttons come back

  // (What a Read puts into the lists is checked through the clipboard on the
  // host, tests/device_e2e/; here, under software emulation, that is too slow
  // to be sure of, and vm.CommandLine checks the data on this kernel.)
  StopEmulator();
  const e2e::Ending none = session.RunTransaction("ButtonRead", "GaugeRead", 60s);
  ASSERT_TRUE(none.ended) << session.Output();
  EXPECT_EQ(none.look.color, kRed) << session.Output();
  std::this_thread::sleep_for(1s);

  StartEmulator(Mode::Uhid, kImages[0].image);
  const e2e::Ending back = session.RunTransaction("ButtonRead", "GaugeRead", 60s);
  ASSERT_TRUE(back.ended) << session.Output();
  EXPECT_EQ(back.look.color, kGreen) << session.Output() << EmulatorLog();
}


// The joystick tester through the real kernel: the emulated adapter, with
// --joystick, presses the keys of its pins as the device's own; `varnixcfg
// test` reads the adapter, holds its device and names each pin.
class Tester : public KernelTest, public ::testing::WithParamInterface<Mode> {};

TEST_P(Tester, TheAdaptersPinsReachTheTestCommandAsTheirKeys) {
  const std::string expected = kTesterLines;
  const Outcome run = RunJoystickTest(
      folder_, {GetParam() == Mode::Uhid ? "--uhid" : "--uinput"}, kImages[1].image,
      [&] { return !WaitForNode(DeviceName(GetParam())).empty(); }, "press 1 6\nrelease 1 6\ntap 2 1\n", expected);
  EXPECT_EQ(run.status, 128 + SIGINT) << run.out;
  EXPECT_EQ(run.out.substr(0, run.out.find("\n--- emulator ---")),
            "varnixcfg: read: done\n"
            "varnixcfg: test: listening; press the joystick's directions and buttons, Ctrl+C ends\n" + expected)
      << run.out;
}

INSTANTIATE_TEST_SUITE_P(Kernel, Tester, ::testing::Values(Mode::Uhid, Mode::Uinput),
                         [](const auto& info) { return std::string(ModeName(info.param)); });

}  // namespace
}  // namespace varnix::vm
