// The adapter beside the desktops most people run, in the virtual machine
// that vm.sh boots: KWin (kwin_wayland --drm) or mutter / gnome-shell
// (--wayland --display-server) on the VM's virtual display, each taking its
// devices from a stand-in for systemd-logind (logind-stand-in, on a system
// bus of the tests' own), found by udev hot-plug. The adapter is the
// emulator's keyboard (through uhid, or as the USB keyboard gadget), beside
// it a plain USB keyboard; both are plugged in once the desktop is up. The
// desktop keeps one lock state, which it writes to the keyboards' LEDs, the
// adapter's too while the program holds it. What the desktop's locks are is
// read from the desktop itself: a terminal (foot) on it, into which the
// plain keyboard types a letter and the keypad's 1, shows Caps Lock and Num
// Lock as the desktop applies them. The program runs as root (every keyboard
// a candidate for the adapter, without the desktop's environment, as
// through sudo) or as a user who may open the adapter's node alone, beside
// the desktop. Run as root inside the VM only: one desktop for the group,
// named by --desktop=kwin|mutter|gnome-shell.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "emulators/linux/uhid_keyboard.h"
#include "form/form_layout.h"
#include "screen_shot.h"
#include "served_keyboard.h"
#include "vm_test_support.h"

namespace varnix::vm {
namespace {

using namespace std::chrono_literals;
using e2e::Child;
using e2e::Clock;

// HID Keyboard/Keypad usages typed on the plain keyboard.
constexpr std::uint8_t kUsageA = 0x04;
constexpr std::uint8_t kUsageEscape = 0x29;
constexpr std::uint8_t kUsageKeypad1 = 0x59;

std::string desktop_name = "kwin";  // --desktop

// A test's name as a file name ("Desktop/Root" as "Desktop-Root").
std::string FileName(std::string name) {
  for (char& c : name)
    if (c == '/') c = '-';
  return name;
}

// Where the adapter comes from.
enum class Mode { Uhid, Gadget };

// How the program is run: as root (every keyboard a candidate), or as a
// user who may open the adapter's node alone.
struct RunAs {
  const char* name;
  bool as_user;
  Mode mode;
};

// A system bus of the tests' own, which lets the stand-in own logind's name.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
)";

// udevd, the system bus, the logind stand-in, the desktop, the plain
// keyboard and the terminal, once for the group; the emulator and the
// program per test.
class DesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (started_) {
      ASSERT_TRUE(desktop_ != nullptr && desktop_->running()) << "the desktop is gone:\n"
                                                              << test::FileText(here_ + "/desktop.log");
      return;
    }
    started_ = true;
    ASSERT_EQ(::geteuid(), 0u) << "the desktop tests run as root in the VM that vm.sh boots";
    here_ = std::filesystem::current_path().string();
    // The logs of a run before in the same folder go: their lines (the
    // stand-in's "ready", a TakeDevice) would be taken for this run's, the
    // logs being appended to.
    for (const char* log : {"udevd", "system-bus", "logind", "desktop", "foot"})
      std::filesystem::remove(here_ + "/" + log + ".log");
    ASSERT_NO_FATAL_FAILURE(StartUdev(here_, udevd_));
    std::string error;

    std::filesystem::create_directories("/run/dbus");
    std::ofstream(here_ + "/system-bus.conf") << kBusConfig;
    Start({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + here_ + "/system-bus.conf"}, {}, "system-bus",
          bus_);
    ASSERT_TRUE(WaitFor([] { return std::filesystem::exists("/run/dbus/system_bus_socket"); }, 60s))
        << test::FileText(here_ + "/system-bus.log");
    Start({"/usr/bin/python3", VARNIX_SOURCE_DIR "/tests/vm/logind-stand-in", "0", "1"}, {}, "logind", logind_);
    ASSERT_TRUE(WaitFor([] { return test::FileText(here_ + "/logind.log").find("ready") != std::string::npos; }, 60s))
        << test::FileText(here_ + "/logind.log");

    // The desktop, as root, with a session bus of its own.
    runtime_ = "/tmp/varnix-desktop";
    std::filesystem::remove_all(runtime_);
    std::filesystem::create_directories(runtime_ + "/home");
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    std::vector<std::string> desktop = {"/usr/bin/dbus-run-session", "--"};
    if (desktop_name == "kwin") {
      desktop.insert(desktop.end(), {"/usr/bin/kwin_wayland", "--drm", "--no-lockscreen", "--no-global-shortcuts",
                                     "--no-kactivities", "--socket", "wayland-0"});
    } else {
      desktop.insert(desktop.end(), {"/usr/bin/" + desktop_name, "--wayland", "--display-server", "--no-x11",
                                     "--wayland-display", "wayland-0"});
    }
    if (desktop_name == "kwin") {
      // A window rule of KWin's puts the program's window at the screen's
      // top-left corner without a border, where the layout's places are the
      // screen's, and gives a new one the keyboard (as a click on it would).
      std::filesystem::create_directories(runtime_ + "/home/.config");
      std::ofstream(runtime_ + "/home/.config/kwinrulesrc")
          << "[General]\ncount=1\nrules=varnix\n\n[varnix]\nDescription=varnixcfg\nwmclass=" << kAppId
          << "\nwmclassmatch=1\nposition=0,0\npositionrule=2\nnoborder=true\nnoborderrule=2\nfsplevel=0\n"
             "fsplevelrule=2\n";
    }
    if (desktop_name == "gnome-shell") {
      // The user's mode without the overview, in which gnome-shell would end
      // its start-up and keep the keyboard from the terminal.
      const std::string modes = runtime_ + "/share/gnome-shell/modes";
      std::filesystem::create_directories(modes);
      std::ofstream(modes + "/varnix.json") << R"({"parentMode": "user", "hasOverview": false})" << "\n";
      desktop.insert(desktop.end(), {"--mode=varnix"});
    }
    Start(desktop,
          {{"XDG_RUNTIME_DIR", runtime_},
           {"HOME", runtime_ + "/home"},
           {"XDG_SESSION_ID", "1"},
           {"XDG_SESSION_TYPE", "wayland"},
           {"XDG_SEAT", "seat0"},
           {"XDG_VTNR", "1"},
           {"QT_QPA_PLATFORM", "wayland"},
           {"KWIN_WAYLAND_NO_PERMISSION_CHECKS", "1"},
           {"XDG_DATA_DIRS", runtime_ + "/share:/usr/local/share:/usr/share"},
           // Settings kept in memory: no settings service to start (gnome-shell
           // was seen to hang as the first write started dconf's).
           {"GSETTINGS_BACKEND", "memory"},
           {"DISPLAY", ""},
           {"WAYLAND_DISPLAY", ""}},
          "desktop", desktop_);
    ASSERT_TRUE(WaitFor([] { return std::filesystem::exists(runtime_ + "/wayland-0"); }, 180s))
        << "the desktop did not come up:\n" << test::FileText(here_ + "/desktop.log");

    // Plugged in once the desktop runs.
    plain_ = new ServedKeyboard;
    ASSERT_TRUE(plain_->Plug(kPlainName, error)) << error;
    plain_node_ = WaitForNode(kPlainName);
    ASSERT_FALSE(plain_node_.empty());
    ASSERT_TRUE(WaitForDesktopToTake(plain_node_)) << test::FileText(here_ + "/logind.log");

    // The terminal that shows the desktop's locks: what is typed goes to a
    // file, byte by byte.
    typed_ = here_ + "/typed";
    std::filesystem::remove(typed_);
    Start({"/usr/bin/foot", "--", "/bin/sh", "-c", "stty raw -echo; exec cat > " + typed_}, WaylandEnv(), "foot",
          foot_);
    ASSERT_TRUE(WaitFor([] { return std::filesystem::exists(typed_); }, 120s)) << test::FileText(here_ + "/foot.log");
    std::this_thread::sleep_for(2s);  // mapped and given the keyboard
    if (desktop_name == "gnome-shell") {
      // gnome-shell ends its start-up in its overview, where a window gets
      // the keyboard once the overview is left (Escape; a first Escape may
      // only end a search that the typing started).
      ASSERT_TRUE(WaitFor(
          [] { return test::FileText(here_ + "/desktop.log").find("GNOME Shell started") != std::string::npos; },
          120s));
      std::this_thread::sleep_for(2s);
      for (int i = 0; i < 6 && !DesktopLocks(); ++i) {
        plain_->Type(kUsageEscape);
        std::this_thread::sleep_for(1500ms);
      }
    }
    ASSERT_TRUE(DesktopLocks().has_value()) << "the terminal shows nothing typed\n" << test::FileText(here_ + "/foot.log");
  }
  // After the last suite (from the tests' environment).
  static void StopAll() {
    delete foot_;
    delete plain_;
    delete desktop_;
    delete logind_;
    delete bus_;
    delete udevd_;
    foot_ = desktop_ = logind_ = bus_ = udevd_ = nullptr;
    plain_ = nullptr;
  }

  static void Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                    const std::string& name, Child*& child) {
    std::string error;
    auto started = Child::Start(argv, env, here_ + "/" + name + ".log", error);
    ASSERT_TRUE(started.has_value()) << error;
    child = new Child(std::move(*started));
  }
  static std::map<std::string, std::string> WaylandEnv() {
    return {{"XDG_RUNTIME_DIR", runtime_}, {"WAYLAND_DISPLAY", "wayland-0"}, {"HOME", runtime_ + "/home"}};
  }
  // Whether the desktop has taken the node from logind (its TakeDevice).
  static bool WaitForDesktopToTake(const std::string& node) {
    struct stat st{};
    if (::stat(node.c_str(), &st) != 0) return false;
    const std::string call =
        "TakeDevice " + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)) + " " + node;
    return WaitFor([&] { return test::FileText(here_ + "/logind.log").find(call) != std::string::npos; }, 60s);
  }

  // The desktop's Caps Lock and Num Lock as it applies them to what is
  // typed: a letter and the keypad's 1 into the terminal. (Scroll Lock is
  // no modifier of the desktops' keymaps: they keep its light off.)
  static std::optional<LockState> DesktopLocks() {
    const std::size_t before = test::FileText(typed_).size();
    if (!plain_->Type(kUsageA) || !plain_->Type(kUsageKeypad1)) return std::nullopt;
    std::string seen;
    // The letter, then the keypad's 1: "1" with Num Lock on, else a cursor
    // key's sequence ending in a letter or "~". (Whatever came before the
    // letter was typed before it.)
    const bool typed = WaitFor(
        [&] {
          seen = test::FileText(typed_).substr(before);
          const std::size_t letter = seen.find_first_of("aA");
          if (letter == std::string::npos) return false;
          seen = seen.substr(letter);
          return seen.size() >= 2 && (seen.back() == '1' || seen.back() == '~' || std::isalpha(seen.back()));
        },
        10s);
    if (!typed) return std::nullopt;
    return LockState{seen.back() == '1', seen[0] == 'A', false};
  }
  // The desktop's Num Lock on, as many users keep it.
  static void NumLockOn() {
    const auto locks = DesktopLocks();
    ASSERT_TRUE(locks.has_value());
    if (!locks->num) plain_->Type(kUsageNumLock);
    ASSERT_TRUE(WaitFor([] { return DesktopLocks() == LockState{true, false, false}; }, 20s));
  }

  void TearDown() override {
    if (HasFailure()) {
      const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(folder_.path(), ec))
        if (entry.path().extension() == ".log" || entry.path().extension() == ".out")
          std::filesystem::copy_file(entry.path(), here_ + "/" + FileName(name) + "-" + entry.path().filename().string(),
                                     std::filesystem::copy_options::overwrite_existing, ec);
    }
    emulator_.Stop();
  }

  std::string PathOf(const std::string& name) const { return folder_.PathOf(name); }

  // The emulated adapter, once the desktop has taken it and written it its
  // locks (known: as the desktop has them, where the terminal cannot show
  // them, not having the keyboard).
  void StartEmulator(Mode mode, const std::string& image, std::vector<std::string> more = {},
                     std::optional<LockState> known = std::nullopt) {
    std::string error;
    ASSERT_TRUE(emulator_.Start(mode == Mode::Uhid ? std::vector<std::string>{"--uhid"} : GadgetOptions(Speed::High),
                                image, more, error))
        << error;
    adapter_node_ = WaitForNode(mode == Mode::Uhid ? kUhidAdapterName : kUsbAdapterName);
    ASSERT_FALSE(adapter_node_.empty()) << emulator_.Output();
    ASSERT_TRUE(WaitForDesktopToTake(adapter_node_)) << test::FileText(here_ + "/logind.log");
    const auto desktop = known ? known : DesktopLocks();
    ASSERT_TRUE(desktop.has_value());
    ASSERT_TRUE(WaitFor([&] { return NodeLeds(adapter_node_) == *desktop; }, 10s))
        << "the desktop gave the adapter " << LedText(NodeLeds(adapter_node_)) << ", its locks are "
        << LedText(*desktop);
  }

  // varnixcfg's command line through the device backend: as root without
  // the desktop's environment, or as a user who may open the adapter alone
  // (its node given to the user, as --setup's rule does for the seat's
  // user) with the desktop's.
  std::vector<std::string> ProgramArgv(const std::vector<std::string>& args, bool as_user) {
    std::vector<std::string> argv;
    if (as_user) {
      EXPECT_EQ(::chown(adapter_node_.c_str(), kNobody, kNobody), 0) << std::strerror(errno);
      std::filesystem::permissions(folder_.path(), std::filesystem::perms::all);  // its files
      argv = AsNobody();
    }
    argv.push_back(VARNIX_PROGRAM_PATH);
    argv.insert(argv.end(), {"--backend", "device"});
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  std::map<std::string, std::string> ProgramEnv(bool as_user) {
    if (as_user) return {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", PathOf("")}};
    return {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
  }
  Outcome Program(const std::vector<std::string>& args, bool as_user) {
    return RunProgram(ProgramArgv(args, as_user), ProgramEnv(as_user),
                      PathOf("program-" + std::to_string(++programs_) + ".out"));
  }

  // After an ending: the adapter's LEDs, and as root (the plain keyboard
  // held, or opened to be given its LEDs back) the plain keyboard's, show
  // the desktop's locks, and keep showing them. A keyboard the program
  // cannot open shows what the kernel showed last at the grab's end (the
  // console's locks) until the desktop next writes it.
  void ExpectTheDesktopsLocks(const std::string& after, bool plain_too) {
    SCOPED_TRACE(after);
    const auto desktop = DesktopLocks();
    ASSERT_TRUE(desktop.has_value()) << "the terminal shows nothing typed";
    auto shown = [&] { return NodeLeds(adapter_node_) == *desktop && (!plain_too || plain_->Leds() == *desktop); };
    const std::string story = "the desktop has " + LedText(*desktop) + "; the adapter shows ";
    EXPECT_TRUE(WaitFor(shown, 5s)) << story << LedText(NodeLeds(adapter_node_)) << ", the plain keyboard "
                                    << LedText(plain_->Leds());
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(shown()) << story << LedText(NodeLeds(adapter_node_)) << ", the plain keyboard "
                         << LedText(plain_->Leds()) << " a second later";
  }

  std::string Story(const Outcome& run) const { return vm::Story(run, emulator_); }

  static bool started_;
  static std::string here_, runtime_, plain_node_, typed_;
  static Child* udevd_;
  static Child* bus_;
  static Child* logind_;
  static Child* desktop_;
  static Child* foot_;
  static ServedKeyboard* plain_;
  test::TestFolder folder_{"varnix-desktop"};
  Emulator emulator_{folder_};
  std::string adapter_node_;
  int programs_ = 0;
};

bool DesktopTest::started_ = false;
std::string DesktopTest::here_, DesktopTest::runtime_, DesktopTest::plain_node_, DesktopTest::typed_;
Child* DesktopTest::udevd_ = nullptr;
Child* DesktopTest::bus_ = nullptr;
Child* DesktopTest::logind_ = nullptr;
Child* DesktopTest::desktop_ = nullptr;
Child* DesktopTest::foot_ = nullptr;
ServedKeyboard* DesktopTest::plain_ = nullptr;

// For the tests' environment.
struct DesktopTestAccess : DesktopTest {
  static void StopAll() { DesktopTest::StopAll(); }
};

constexpr RunAs kRuns[] = {
    {"Root", false, Mode::Uhid},
    {"User", true, Mode::Uhid},
    {"RootUsb", false, Mode::Gadget},
};

class Desktop : public DesktopTest, public ::testing::WithParamInterface<RunAs> {};

// With the desktop's Num Lock on: the command line's round trip for each
// image (every joystick type), each ending done, and after each the
// adapter (and as root the plain keyboard) shows the desktop's locks.
TEST_P(Desktop, ReadsWritesAndVerifiesAndGivesTheDesktopsLocksBack) {
  const RunAs run = GetParam();
  NumLockOn();
  for (const ImageCase& image : kImages) {
    SCOPED_TRACE(image.name);
    ExpectCommandLineRoundTrip(
        image, PathOf("game.toml"), emulator_, [&](const std::string& hex) { StartEmulator(run.mode, hex); },
        [&](const std::vector<std::string>& args) { return Program(args, run.as_user); },
        [&](const std::string& step) { ExpectTheDesktopsLocks(step, !run.as_user); });
    if (run.mode == Mode::Gadget) break;  // one image is enough to show the gadget's way
  }
}

// Caps Lock tapped on the plain keyboard inside the wake sequence (once the
// adapter shows the sequence's Caps Lock) and while the image crosses:
// red, the transfer disturbed (never "not connected"), nothing read; and
// afterwards the keyboards show the desktop's locks as it now has them.
// The kernel passes on a desktop's LED write only where it changes a light:
// one that happens to equal what the adapter shows at that moment (a pair
// with the strobe down) is seen by no one, and the adapter is not disturbed
// by it either. So the tap waits for a raised strobe, which the desktop's
// write switches off, with the adapter slow to answer it; in the wake
// sequence the desktop's Num Lock differs from the sequence's.
class DesktopDisturbance : public DesktopTest, public ::testing::WithParamInterface<RunAs> {};

TEST_P(DesktopDisturbance, ALockTappedDuringTheWakeOrTheTransferDisturbsIt) {
  const RunAs run = GetParam();
  NumLockOn();
  for (const bool in_wake : {true, false}) {
    SCOPED_TRACE(in_wake ? "in the wake sequence" : "while the image crosses");
    StartEmulator(run.mode, kImages[0].image, {"--delay", "50"});
    const std::string file = PathOf(in_wake ? "wake.toml" : "transfer.toml");
    std::thread user([&] {
      if (in_wake) {
        WaitFor([&] { return NodeLeds(adapter_node_).caps && !NodeLeds(adapter_node_).num; }, 60s);
      } else {
        WaitForPresses(emulator_.LogPath(), 8);
        for (const auto end = Clock::now() + 60s; Clock::now() < end && !NodeLeds(adapter_node_).scroll;)
          std::this_thread::sleep_for(1ms);
      }
      plain_->Type(kUsageCapsLock);
    });
    const Outcome read = Program({"read", file}, run.as_user);
    user.join();
    EXPECT_EQ(read.status, 10) << Story(read);
    EXPECT_NE(read.out.find("transfer disturbed"), std::string::npos) << read.out;
    EXPECT_FALSE(std::filesystem::exists(file));
    ExpectTheDesktopsLocks("the disturbed read", !run.as_user);
  }
}

INSTANTIATE_TEST_SUITE_P(Vm, Desktop, ::testing::ValuesIn(kRuns), [](const auto& info) {
  return std::string(info.param.name);
});
INSTANTIATE_TEST_SUITE_P(Vm, DesktopDisturbance, ::testing::Values(kRuns[0], kRuns[1]), [](const auto& info) {
  return std::string(info.param.name);
});

// The window on the desktop through the toolkit's Wayland platform and the
// device backend, as root; qemu's monitor takes the VM's screen (vm.sh
// serves the requests). KWin's rule puts the window at the top-left corner;
// gnome-shell places it as it likes, so a window is found on the screen by
// its three gauges, empty as a new window shows them.
class DesktopWindow : public DesktopTest {
 protected:
  struct Place {
    int x = 0, y = 0;
  };
  void TearDown() override {
    if (HasFailure()) Screen("failure.ppm");
    if (second_.pid() > 0) second_.Stop();
    if (program_.pid() > 0) program_.Stop();
    DesktopTest::TearDown();
  }
  // The screen as qemu shows it, or nothing.
  std::optional<Shot> Screen(const std::string& name) {
    const std::string path = here_ + "/" + name;
    std::filesystem::remove(path);
    std::ofstream(here_ + "/screendump.request.part") << name;
    std::filesystem::rename(here_ + "/screendump.request.part", here_ + "/screendump.request");
    if (!WaitFor([&] { return std::filesystem::exists(path); }, 30s)) return std::nullopt;
    return ParsePpm(test::FileText(path));
  }
  // Where a new window has the layout's top-left corner on the screen: the
  // first place (row by row) at which all three gauges show their empty
  // white field (pure white, which the window's light grey is not) inside a
  // dark frame, each corner of both. A window whose gauges have shown an
  // ending, or a transfer under way, is not found.
  static std::optional<Place> NewWindowAt(const Shot& shot) {
    std::vector<const ControlLayout*> gauges;
    for (const char* name : {"GaugeRead", "GaugeWrite", "GaugeVerify"})
      if (const ControlLayout* g = FindControl(name)) gauges.push_back(g);
    if (gauges.size() != 3) return std::nullopt;
    const auto dark = [](Rgb c) { return c.r < 80 && c.g < 80 && c.b < 80; };
    const auto white = [](Rgb c) { return c.r >= 250 && c.g >= 250 && c.b >= 250; };
    for (int y = 0; y < shot.height; ++y)
      for (int x = 0; x < shot.width; ++x) {
        bool all = true;
        for (const ControlLayout* g : gauges) {
          const int left = x + g->left, top = y + g->top, right = left + g->width - 1, bottom = top + g->height - 1;
          all = right < shot.width && bottom < shot.height;
          for (const auto& [at_right, at_bottom] : {std::pair{0, 0}, {0, 1}, {1, 0}, {1, 1}}) {
            if (!all) break;
            const int outer_x = at_right == 0 ? left : right, outer_y = at_bottom == 0 ? top : bottom;
            const int inner_x = at_right == 0 ? left + 1 : right - 1, inner_y = at_bottom == 0 ? top + 1 : bottom - 1;
            all = dark(shot.At(outer_x, outer_y)) && white(shot.At(inner_x, inner_y));
          }
          if (!all) break;
        }
        if (all) return Place{x, y};
      }
    return std::nullopt;
  }
  // A gauge's bar as the screen shows it now, in the window at this place.
  std::optional<Shot> Take(const std::string& gauge, Place at) {
    const ControlLayout* g = FindControl(gauge);
    const auto shot = Screen("gauge.ppm");
    if (g == nullptr || !shot) return std::nullopt;
    return Cropped(*shot, at.x + g->left, at.y + g->top, g->width, g->height);
  }
  // Whether a button's caption is drawn black (enabled) rather than grey.
  bool Enabled(const std::string& button, Place at) {
    const ControlLayout* b = FindControl(button);
    const auto shot = Screen("button.ppm");
    if (b == nullptr || !shot) return false;
    const auto face = Cropped(*shot, at.x + b->left + 4, at.y + b->top + 4, b->width - 8, b->height - 8);
    if (!face) return false;
    for (int y = 0; y < face->height; ++y)
      for (int x = 0; x < face->width; ++x)
        if (const Rgb c = face->At(x, y); c.r < 100 && c.g < 100 && c.b < 100) return true;
    return false;
  }
  // Waits for a transfer's ending to be over: its button enabled again, once
  // the program has let go of the devices.
  void ExpectTheButtonsBack(const std::string& button, Place at) {
    EXPECT_TRUE(WaitFor([&] { return Enabled(button, at); }, 30s)) << button << " stays disabled";
  }
  // Starts a window (its output in out) and waits until it shows on the
  // screen; where it is.
  Place StartWindow(Child& program, const std::string& out) {
    std::string error;
    auto child = Child::Start({VARNIX_PROGRAM_PATH, "--backend", "device"},
                              {{"WAYLAND_DISPLAY", "wayland-0"},
                               {"XDG_RUNTIME_DIR", runtime_},
                               {"QT_QPA_PLATFORM", "wayland"},
                               {"QT_WAYLAND_DISABLE_WINDOWDECORATION", "1"},
                               {"QT_ACCESSIBILITY", "0"},
                               {"DISPLAY", ""}},
                              PathOf(out), error);
    EXPECT_TRUE(child.has_value()) << error;
    if (!child) return {};
    program = std::move(*child);
    std::optional<Place> at;
    EXPECT_TRUE(WaitFor(
        [&] {
          const auto shot = Screen(out + ".ppm");
          if (shot) at = NewWindowAt(*shot);
          return at.has_value();
        },
        120s))
        << "no window with the layout's gauges came on the screen\n"
        << test::FileText(PathOf(out));
    return at.value_or(Place{});
  }
  // With the desktop's Num Lock on (its locks then kept in desktop_locks_),
  // an adapter serving image and the window on the screen (at window_).
  void OpenWindow(const char* image) {
    NumLockOn();
    const auto locks = DesktopLocks();
    ASSERT_TRUE(locks.has_value());
    desktop_locks_ = *locks;
    StartEmulator(Mode::Uhid, image);
    window_ = StartWindow(program_, "program.out");
  }
  GaugeEnding Press(const std::string& gauge, std::uint8_t usage, Place at) {
    EXPECT_TRUE(plain_->Type(usage));
    return AwaitGaugeEnding([&] { return Take(gauge, at); });
  }
  // The adapter and the plain keyboard show the desktop's locks (known from
  // before the window took the keyboard) within five seconds.
  void ExpectLeds(const LockState& desktop) {
    EXPECT_TRUE(WaitFor([&] { return NodeLeds(adapter_node_) == desktop && plain_->Leds() == desktop; }, 5s))
        << "the adapter shows " << LedText(NodeLeds(adapter_node_)) << ", the plain keyboard "
        << LedText(plain_->Leds()) << ", the desktop had " << LedText(desktop);
  }
  Child program_;
  Child second_;
  LockState desktop_locks_;
  Place window_;
};

// The buttons' places in the window's tab order, from Read: Tab steps on
// to Write, Shift+Tab back to Verify.
constexpr int kReadFocus = 0, kWriteFocus = 1, kVerifyFocus = -1;

// With the desktop's Num Lock on, for each image (between them every
// joystick type): a Read, a Write of what it read into an adapter that held
// nothing (the adapter then holds the image), and a Verify, each typed on
// the plain keyboard, each green to the end of its bar; after each the
// adapter and the plain keyboard show the desktop's locks, which the
// terminal shows unchanged once the window has gone.
TEST_F(DesktopWindow, ReadWriteAndVerifyEndGreenOnTheScreen) {
  OpenWindow(kImages[0].image);
  ASSERT_FALSE(HasFailure());
  const LockState before = desktop_locks_;
  const Place at = window_;
  struct Transfer {
    const char* gauge;
    const char* button;
    int focus;
    bool fresh_adapter;  // the image (a Read) or nothing (a Write) on a new adapter first
  };
  int focus = kReadFocus;
  for (const ImageCase& image : kImages) {
    SCOPED_TRACE(image.name);
    for (const Transfer& t : {Transfer{"GaugeRead", "ButtonRead", kReadFocus, true},
                              Transfer{"GaugeWrite", "ButtonWrite", kWriteFocus, true},
                              Transfer{"GaugeVerify", "ButtonVerify", kVerifyFocus, false}}) {
      SCOPED_TRACE(t.gauge);
      // The window has the keyboard: the desktop's locks as known before.
      if (t.fresh_adapter && !(t.focus == kReadFocus && &image == &kImages[0]))
        StartEmulator(Mode::Uhid, t.focus == kReadFocus ? image.image : kZeros, {}, before);
      EXPECT_TRUE(plain_->StepFocus(t.focus - focus, 300ms));
      focus = t.focus;
      const GaugeEnding ending = Press(t.gauge, kUsageSpace, at);
      ASSERT_TRUE(ending.ended) << test::FileText(PathOf("program.out")) << emulator_.Log();
      EXPECT_EQ(ColourText(ending.start), "green") << emulator_.Log();
      EXPECT_EQ(ColourText(ending.end), "green") << "not at 100\n" << emulator_.Log();
      ExpectTheButtonsBack(t.button, at);
      ExpectLeds(before);
    }
    EXPECT_EQ(ImageToHex(emulator_.Stored().value_or(Image{})), image.image);
  }
  program_.Stop();
  std::this_thread::sleep_for(1s);  // the terminal has the keyboard again
  EXPECT_EQ(DesktopLocks(), before);
}

// A second window started while the first writes: its Read, typed on the
// plain keyboard, is refused at once (red at 0 %, the refusal's words across
// the bar); the first window's Write goes on and ends green, its image
// stored, and the adapter and the plain keyboard show the desktop's locks.
TEST_F(DesktopWindow, ASecondWindowIsRefusedWhileTheFirstWrites) {
  OpenWindow(kImages[2].image);
  ASSERT_FALSE(HasFailure());
  const LockState before = desktop_locks_;
  const Place first_at = window_;
  const GaugeEnding read = Press("GaugeRead", kUsageSpace, first_at);
  ASSERT_TRUE(read.ended) << test::FileText(PathOf("program.out"));
  ASSERT_EQ(ColourText(read.end), "green") << emulator_.Log();
  ExpectTheButtonsBack("ButtonRead", first_at);

  // Slower answers keep the Write going while the second window starts;
  // well inside the host's second for a pair, as the VM's one processor,
  // busy starting that window, was seen to hold an answer back 0.7 s more.
  StartEmulator(Mode::Uhid, kZeros, {"--delay", "100"}, before);
  EXPECT_TRUE(plain_->StepFocus(kWriteFocus - kReadFocus, 300ms));
  ASSERT_TRUE(plain_->Type(kUsageSpace));
  WaitForPresses(emulator_.LogPath(), 8);  // the image is crossing
  const Place second_at = StartWindow(second_, "second.out");
  ASSERT_FALSE(HasFailure());
  const std::size_t presses = Presses(emulator_.LogPath());
  ASSERT_TRUE(plain_->Type(kUsageSpace));  // the new window's Read has the focus
  std::optional<Shot> refused;
  EXPECT_TRUE(WaitFor(
      [&] {
        refused = Take("GaugeRead", second_at);
        return refused && Near(refused->At(2, 12), kRed);
      },
      60s))
      << "the second window's Read did not end red\n"
      << test::FileText(PathOf("second.out"));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(ColourText(refused->At(5, 12)), "white") << "the second window's Read started";
  // The words: "0% - another transfer is running" spans much of the bar,
  // where the percentage alone would be a small patch at its middle.
  int first_dark = refused->width, last_dark = -1;
  for (int y = 4; y < refused->height - 4; ++y)
    for (int x = 4; x < refused->width - 4; ++x) {
      const Rgb c = refused->At(x, y);
      if (c.r < 160 && c.g < 160 && c.b < 160) {
        first_dark = std::min(first_dark, x);
        last_dark = std::max(last_dark, x);
      }
    }
  EXPECT_GT(last_dark - first_dark, 150) << "the refused bar holds no words beside its percentage";
  second_.Stop();  // the first window shows again where the second covered it

  // The Write's gauge has been navy since it started: its ending is the first
  // green or red at its start.
  std::optional<Shot> write;
  EXPECT_TRUE(WaitFor(
      [&] {
        write = Take("GaugeWrite", first_at);
        return write && (Near(write->At(3, 4), kGreen) || Near(write->At(2, 12), kRed));
      },
      180s))
      << test::FileText(PathOf("program.out")) << emulator_.Log();
  ASSERT_TRUE(write.has_value());
  EXPECT_EQ(ColourText(write->At(3, 4)), "green") << emulator_.Log();
  EXPECT_EQ(ColourText(write->At(write->width - 4, 4)), "green") << "not at 100\n" << emulator_.Log();
  EXPECT_GT(Presses(emulator_.LogPath()), presses) << "the first window's Write went on";
  EXPECT_EQ(ImageToHex(emulator_.Stored().value_or(Image{})), kImages[2].image);
  ExpectLeds(before);
}

class DesktopEndings : public DesktopTest {};

// A second program while the first writes: refused at once as another
// transfer, and the first ends done. Then the adapter unplugged in the
// middle of a read: the device lost, nothing read.
TEST_F(DesktopEndings, ASecondProgramIsRefusedAndAnUnpluggedAdapterEndsLost) {
  NumLockOn();
  StartEmulator(Mode::Uhid, kImages[0].image, {"--delay", "5"});
  const Outcome read = Program({"read", PathOf("game.toml")}, false);
  ASSERT_EQ(read.status, 0) << Story(read);

  StartEmulator(Mode::Uhid, kZeros, {"--delay", "5"});
  std::string error;
  auto first = Child::Start(ProgramArgv({"write", PathOf("game.toml")}, false), ProgramEnv(false),
                            PathOf("first.out"), error);
  ASSERT_TRUE(first.has_value()) << error;
  WaitForPresses(emulator_.LogPath(), 8);
  const Outcome second = Program({"read", PathOf("second.toml")}, false);
  EXPECT_EQ(second.status, 9) << second.out;
  EXPECT_EQ(first->Wait(180s).value_or(-1), 0) << test::FileText(PathOf("first.out"));
  EXPECT_EQ(ImageToHex(emulator_.Stored().value_or(Image{})), kImages[0].image);
  ExpectTheDesktopsLocks("the write", true);

  StartEmulator(Mode::Uhid, kImages[0].image, {"--stop-after", "20"});
  const Outcome cut = Program({"read", PathOf("cut.toml")}, false);
  EXPECT_EQ(cut.status, 11) << Story(cut);
  EXPECT_FALSE(std::filesystem::exists(PathOf("cut.toml")));
  EXPECT_TRUE(WaitFor([] { return plain_->Leds() == DesktopLocks(); }, 5s))
      << "the plain keyboard shows " << LedText(plain_->Leds());
}

}  // namespace
}  // namespace varnix::vm

namespace varnix::vm {
// Ends the group's desktop and the rest once every suite has run.
class DesktopEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { DesktopTestAccess::StopAll(); }
};
}  // namespace varnix::vm

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new varnix::vm::DesktopEnvironment);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--desktop=", 0) == 0) varnix::vm::desktop_name = arg.substr(10);
  }
  return RUN_ALL_TESTS();
}
