// The window on a real Wayland compositor in the virtual machine that vm.sh
// boots: sway with a headless output and its libinput backend on a seat of
// seatd's, driving the machine's keyboards as a desktop does, found by udev
// hot-plug. The adapter is the emulator's USB HID keyboard through
// /dev/uhid, beside it a plain USB keyboard, on which the tests type. sway
// keeps one lock state for the keyboards it drives and writes it to their
// LEDs, the adapter's too, even while the program holds the adapter's
// device. The program runs as root (so every keyboard is a candidate for
// the adapter), its window on sway through the toolkit's Wayland platform,
// its transfers through the device backend; grim takes the screen, where
// the gauges tell each transfer's ending. Run as root inside the VM only:
// the suite is one group, one VM, one compositor.
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "emulators/linux/uhid_keyboard.h"
#include "form/form_layout.h"
#include "harness/program_session.h"
#include "screen_shot.h"
#include "served_keyboard.h"
#include "vm_test_support.h"

namespace varnix::vm {
namespace {

using namespace std::chrono_literals;
using e2e::Child;
using e2e::Clock;

// sway's folder: its runtime directory (the sockets), its configuration.
constexpr const char* kSwayHome = "/tmp/varnix-sway";

// What an input device's readers get (key presses and releases, LED
// changes, each with the kernel's time), written to a file as it comes:
// the record of a failure. It reads beside sway and never grabs.
class EventRecorder {
 public:
  EventRecorder(const std::string& node, const std::string& path) : out_(path, std::ios::app) {
    fd_ = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    out_ << "--- " << node << (fd_ < 0 ? " cannot be opened" : "") << "\n";
    if (fd_ >= 0) thread_ = std::thread([this] { Record(); });
  }
  ~EventRecorder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  void Record() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      input_event events[64];
      const ssize_t n = ::read(fd_, events, sizeof events);
      if (n <= 0) {
        if (n < 0 && errno == ENODEV) return;
        continue;
      }
      for (ssize_t k = 0; k < n / static_cast<ssize_t>(sizeof(input_event)); ++k) {
        const input_event& e = events[k];
        if (e.type != EV_KEY && e.type != EV_LED) continue;
        out_ << e.input_event_sec << "." << std::setw(6) << std::setfill('0') << e.input_event_usec
             << (e.type == EV_KEY ? " key " : " led ") << e.code << " " << e.value << "\n";
      }
      out_.flush();
    }
  }
  int fd_ = -1;
  std::ofstream out_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

// udevd, seatd, sway and the plain keyboard (whose LEDs sway writes, and
// which types when told), once for the group; the
// emulator and the program per test.
class SwayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(::geteuid(), 0u) << "the compositor tests run as root in the VM that vm.sh boots";
    // The logs stay in the output folder (the current one) for a failure's report.
    here_ = std::filesystem::current_path().string();
    ASSERT_NO_FATAL_FAILURE(StartUdev(here_, udevd_));
    std::string error;
    // The seat: seatd hands sway the input devices, to nobody's socket.
    auto seatd = Child::Start({"/usr/sbin/seatd", "-u", "nobody", "-g", "nogroup"}, {}, here_ + "/seatd.log", error);
    ASSERT_TRUE(seatd.has_value()) << error;
    seatd_ = new Child(std::move(*seatd));
    ASSERT_TRUE(WaitFor([] { return std::filesystem::exists("/run/seatd.sock"); }, 60s))
        << "seatd did not come up:\n" << test::FileText(here_ + "/seatd.log");

    // sway refuses to run as root: as nobody, in a folder of its own. Its
    // window rule puts the program's window, floating and borderless, at the
    // output's top-left corner, where the layout's places are the screen's.
    const std::string run = std::string(kSwayHome) + "/run";
    std::filesystem::remove_all(kSwayHome);
    std::filesystem::create_directories(run);
    ASSERT_EQ(::chown(run.c_str(), kNobody, kNobody), 0);
    std::filesystem::permissions(run, std::filesystem::perms::owner_all);
    std::ofstream(std::string(kSwayHome) + "/config")
        << "output HEADLESS-1 resolution 1024x768 position 0 0\n"
           "xwayland disable\n"
           "default_border none\n"
           "default_floating_border none\n"
           "for_window [app_id=\""
        << kAppId << "\"] floating enable, move position 0 0\n";
    std::vector<std::string> argv = AsNobody();
    argv.insert(argv.end(), {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", std::string("HOME=") + kSwayHome,
                             "XDG_RUNTIME_DIR=" + run, "LIBSEAT_BACKEND=seatd", "WLR_BACKENDS=headless,libinput",
                             "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1", "/usr/bin/sway", "-c",
                             std::string(kSwayHome) + "/config"});
    auto sway = Child::Start(argv, {}, here_ + "/sway.log", error);
    ASSERT_TRUE(sway.has_value()) << error;
    sway_ = new Child(std::move(*sway));
    ASSERT_TRUE(WaitFor(
        [run] {
          std::error_code ec;
          for (const auto& entry : std::filesystem::directory_iterator(run, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("sway-ipc.", 0) == 0) ipc_ = entry.path().string();
            if (name.rfind("wayland-", 0) == 0 && name.find(".lock") == std::string::npos)
              wayland_ = entry.path().string();
          }
          return !ipc_.empty() && !wayland_.empty() && Msg("get_inputs").find('[') != std::string::npos;
        },
        120s))
        << "sway did not come up:\n" << test::FileText(here_ + "/sway.log");
    // Plugged in once sway runs: it takes the keyboards that come, and none
    // of those that were there before it.
    plain_ = new ServedKeyboard;
    ASSERT_TRUE(plain_->Plug(kPlainName, error)) << error;
    plain_node_ = WaitForNode(kPlainName);
    ASSERT_FALSE(plain_node_.empty());
    ASSERT_TRUE(WaitForInput(kPlainName)) << test::FileText(here_ + "/sway.log");
    plain_events_ = new EventRecorder(plain_node_, here_ + "/plain-keyboard-events.log");
  }
  static void TearDownTestSuite() {
    delete plain_events_;
    delete plain_;
    delete sway_;  // ends it
    delete seatd_;
    delete udevd_;
    plain_ = nullptr;
    sway_ = seatd_ = udevd_ = nullptr;
  }

  // What swaymsg says to a request of this type.
  static std::string Msg(const std::string& type) {
    const std::string out = here_ + "/swaymsg.out";
    RunToEnd({"/usr/bin/swaymsg", "-r", "-s", ipc_, "-t", type}, out);
    return test::FileText(out);
  }
  // Whether sway drives an input device of this name within the limit.
  static bool WaitForInput(const std::string& name, std::chrono::milliseconds limit = 60s) {
    return WaitFor([&] { return Msg("get_inputs").find("\"" + name + "\"") != std::string::npos; }, limit);
  }

  void SetUp() override {
    ASSERT_NE(sway_, nullptr);
    ASSERT_TRUE(sway_->running()) << "sway is gone:\n" << test::FileText(here_ + "/sway.log");
  }
  void TearDown() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    if (HasFailure()) {
      // The screen, sway's input devices and the logs, kept in the output folder.
      std::ofstream(here_ + "/" + name + "-inputs.json") << Msg("get_inputs");
      Screen(name + "-screen");
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(folder_.path(), ec))
        if (entry.path().extension() == ".log" || entry.path().extension() == ".out")
          std::filesystem::copy_file(entry.path(), here_ + "/" + name + "-" + entry.path().filename().string(),
                                     std::filesystem::copy_options::overwrite_existing, ec);
    }
    if (program_.pid() > 0) program_.Stop();
    emulator_.Stop();
  }

  std::string PathOf(const std::string& name) const { return folder_.PathOf(name); }
  std::string EmulatorLogPath() const { return emulator_.LogPath(); }
  std::optional<Image> Stored() const { return emulator_.Stored(); }

  // The emulated adapter, once sway drives it.
  void StartEmulator(const std::string& image, std::vector<std::string> more = {}) {
    std::string error;
    ASSERT_TRUE(emulator_.Start({"--uhid"}, image, more, error)) << error;
    adapter_node_ = WaitForNode(kUhidAdapterName);
    ASSERT_FALSE(adapter_node_.empty()) << emulator_.Output();
    adapter_events_ = std::make_unique<EventRecorder>(adapter_node_, here_ + "/adapter-events.log");
    ASSERT_TRUE(WaitForInput(kUhidAdapterName)) << test::FileText(here_ + "/sway.log");
    // sway gives a keyboard it takes its lock state: let that land first.
    ASSERT_TRUE(AdapterShowsTheCompositorsLocks()) << Locks();
  }

  // The window, as root, on sway's socket, through the device backend; once
  // sway shows it and its gauges are drawn.
  void StartWindow() {
    const std::string runtime = PathOf("runtime");
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    std::string error;
    auto child = Child::Start({VARNIX_PROGRAM_PATH, "--backend", "device"},
                              {{"WAYLAND_DISPLAY", wayland_},
                               {"QT_QPA_PLATFORM", "wayland"},
                               {"QT_WAYLAND_DISABLE_WINDOWDECORATION", "1"},
                               {"XDG_RUNTIME_DIR", runtime},
                               {"DISPLAY", ""},
                               {"QT_ACCESSIBILITY", "0"}},
                              PathOf("program.out"), error);
    ASSERT_TRUE(child.has_value()) << error;
    program_ = std::move(*child);
    ASSERT_TRUE(WaitFor([] { return Msg("get_tree").find(e2e::kWindowTitle) != std::string::npos; }, 120s))
        << test::FileText(PathOf("program.out"));
    ASSERT_TRUE(WaitFor(
        [this] {
          for (const char* gauge : {"GaugeRead", "GaugeWrite", "GaugeVerify"}) {
            const auto shot = Take(gauge);
            if (!shot || !Near(shot->At(3, 4), kWhite)) return false;
          }
          return true;
        },
        60s))
        << "the window's gauges are not where its layout puts them\n"
        << test::FileText(PathOf("program.out"));
  }

  // A gauge's bar as the screen shows it now.
  std::optional<Shot> Take(const std::string& gauge) {
    const ControlLayout* g = FindControl(gauge);
    if (g == nullptr) return std::nullopt;
    const std::string path = PathOf("gauge.ppm");
    std::filesystem::remove(path);
    if (RunToEnd({"/usr/bin/grim", "-t", "ppm", path}, PathOf("grim.out"),
                 {{"WAYLAND_DISPLAY", wayland_}, {"XDG_RUNTIME_DIR", PathOf("runtime")}}) != 0)
      return std::nullopt;
    const std::optional<Shot> screen = ParsePpm(test::FileText(path));
    if (!screen) return std::nullopt;
    const std::optional<int> client_top = ClientTop(*screen, MainFormLayout());
    if (!client_top) return std::nullopt;
    return Cropped(*screen, g->left, *client_top + g->top, g->width, g->height);
  }

  // Types a key and waits for the gauge's ending: first the reset to navy
  // or white, then green or red at the start of its bar.
  GaugeEnding Press(const std::string& gauge, std::uint8_t usage, std::uint8_t modifiers = 0) {
    EXPECT_TRUE(plain_->Type(usage, modifiers));
    return AwaitGaugeEnding([&] { return Take(gauge); });
  }
  // The focus moved by Tab (back by Shift+Tab) steps.
  void Step(int steps) { EXPECT_TRUE(plain_->StepFocus(steps, 200ms)); }

  // sway's Num Lock on, typed on the plain keyboard where it is off, and
  // shown on both keyboards for a second. (sway starts the lock state of its
  // keyboards anew, once or more, as it takes a keyboard that is plugged in.)
  void NumLockOn() {
    const LockState on{true, false, false};
    int steady = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
          if (!plain_->Leds().num) {
            plain_->Type(kUsageNumLock);
            steady = 0;
          }
          steady = plain_->Leds() == on && NodeLeds(adapter_node_) == on ? steady + 1 : 0;
          return steady == 10;
        },
        60s))
        << Locks();
  }
  // Waits until the program has let the device go: it holds no descriptor
  // of it. (A grab of the tests' own to see whether one is held would not
  // do: when it ended, the kernel would show the console's locks on it.)
  bool LetGo(const std::string& node) {
    const std::string fds = "/proc/" + std::to_string(program_.pid()) + "/fd";
    return WaitFor(
        [&] {
          std::error_code ec;
          for (const auto& entry : std::filesystem::directory_iterator(fds, ec))
            if (std::filesystem::read_symlink(entry.path(), ec).string() == node) return false;
          return true;
        },
        30s);
  }
  // Saves the whole screen in the output folder.
  void Screen(const std::string& name) {
    RunToEnd({"/usr/bin/grim", here_ + "/" + name + ".png"}, PathOf("grim.out"),
             {{"WAYLAND_DISPLAY", wayland_}, {"XDG_RUNTIME_DIR", PathOf("runtime")}});
  }
  // Waits until the adapter's LEDs are s.
  bool AdapterShows(const LockState& s, std::chrono::milliseconds limit = 10s) {
    return WaitFor([&] { return NodeLeds(adapter_node_) == s; }, limit);
  }
  // Waits until the adapter's LEDs are what sway shows on the plain keyboard.
  bool AdapterShowsTheCompositorsLocks(std::chrono::milliseconds limit = 10s) {
    return WaitFor([this] { return NodeLeds(adapter_node_) == plain_->Leds(); }, limit);
  }
  std::string Locks() {
    return "the adapter shows " + LedText(NodeLeds(adapter_node_)) + ", sway " + LedText(plain_->Leds()) +
           " (the plain keyboard's node " + LedText(NodeLeds(plain_node_)) + ")";
  }
  // What went on, for a failure's report.
  std::string Story() const {
    std::string log = test::FileText(EmulatorLogPath());
    if (log.size() > 4000) log = log.substr(log.size() - 4000);
    return "--- program ---\n" + test::FileText(PathOf("program.out")) + "--- emulator log (tail) ---\n" + log;
  }

  static std::string here_, ipc_, wayland_, plain_node_;
  static Child* udevd_;
  static Child* seatd_;
  static Child* sway_;
  static ServedKeyboard* plain_;
  static EventRecorder* plain_events_;
  std::unique_ptr<EventRecorder> adapter_events_;
  test::TestFolder folder_{"varnix-sway"};
  Emulator emulator_{folder_};
  Child program_;
  std::string adapter_node_;
};

std::string SwayTest::here_, SwayTest::ipc_, SwayTest::wayland_, SwayTest::plain_node_;
Child* SwayTest::udevd_ = nullptr;
Child* SwayTest::seatd_ = nullptr;
Child* SwayTest::sway_ = nullptr;
ServedKeyboard* SwayTest::plain_ = nullptr;
EventRecorder* SwayTest::plain_events_ = nullptr;

// Ports that hold between them Custom and Atari / C64, as the profiles
// leave them (so a Read keeps every byte).
constexpr const char* kImage = kImages[0].image;

class SwayWindow : public SwayTest {};

// With sway's Num Lock on: a Read, a Write of what it read into an adapter
// that held nothing (with its verify), and a Verify, each typed on the plain
// keyboard, each green (to the end of its bar); after each the adapter shows
// sway's locks again. (The plain keyboard, let go as soon as the adapter
// answered, shows the console's: the kernel shows them on every keyboard
// whenever a grab of one ends, and only a keyboard the program holds can be
// given sway's back.)
TEST_F(SwayWindow, ReadWriteAndVerifyEndGreenAndTheAdapterShowsTheCompositorsLocksAgain) {
  const LockState num{true, false, false};
  StartEmulator(kImage);
  NumLockOn();
  StartWindow();

  // The focus starts on Read; after each transfer it is back on its button.
  struct Transfer {
    const char* gauge;
    int tabs;  // from the button before
    const char* adapter_holds;  // a fresh adapter before the transfer: this
  };
  for (const Transfer& s :
       {Transfer{"GaugeRead", 0, nullptr}, Transfer{"GaugeWrite", 1, kZeros}, Transfer{"GaugeVerify", -2, nullptr}}) {
    SCOPED_TRACE(s.gauge);
    if (s.adapter_holds != nullptr) {
      StartEmulator(s.adapter_holds);
      NumLockOn();
    }
    Step(s.tabs);
    const GaugeEnding ending = Press(s.gauge, kUsageSpace);
    ASSERT_TRUE(ending.ended) << Story();
    EXPECT_EQ(ColourText(ending.start), "green") << Story();
    EXPECT_EQ(ColourText(ending.end), "green") << "not at 100\n" << Story();
    EXPECT_TRUE(LetGo(adapter_node_) && LetGo(plain_node_)) << "the program holds a keyboard";
    EXPECT_TRUE(AdapterShows(num)) << Locks();
  }
  EXPECT_EQ(ImageToHex(Stored().value_or(Image{})), kImage);
}

// A lock key pressed on the plain keyboard while the image crosses: sway
// toggles its lock and writes it to every keyboard it drives, the adapter's
// too, so the transfer cannot be trusted: red, never green. Once it has
// ended the adapter shows sway's locks, and they stay so while the adapter
// goes quiet: none of the adapter's own presses reaches sway, which would
// toggle its locks and write them to the adapter again.
TEST_F(SwayWindow, ALockPressedOnThePlainKeyboardDisturbsTheTransfer) {
  StartEmulator(kImage, {"--delay", "20"});
  NumLockOn();
  StartWindow();
  std::thread user([log = EmulatorLogPath()] {
    const auto end = Clock::now() + 120s;
    while (Clock::now() < end && Presses(log) < 8) std::this_thread::sleep_for(5ms);
    plain_->Type(kUsageCapsLock);
  });
  const GaugeEnding ending = Press("GaugeRead", kUsageSpace);
  user.join();
  ASSERT_TRUE(ending.ended) << Story();
  EXPECT_EQ(ColourText(ending.start), "red") << Story();
  EXPECT_TRUE(LetGo(adapter_node_) && LetGo(plain_node_)) << "the program holds a keyboard";
  const LockState after{true, true, false};
  EXPECT_TRUE(AdapterShows(after)) << Locks();
  // The emulated adapter goes quiet 1.5 s after the last change it saw.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(NodeLeds(adapter_node_), after) << Locks() << "\n" << Story();
}

}  // namespace
}  // namespace varnix::vm
