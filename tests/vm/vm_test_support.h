// What the groups of tests in the virtual machine share: the images they
// carry across, the names the adapter's keyboards go by, udev started for a
// group, the emulated adapter started as each group needs it (through
// uhid, uinput or as a USB gadget), the program run to its end, the command
// line's round trip that each group runs on its own adapter, and what the
// emulator's log, the input devices' nodes and LEDs, and the USB gadget's
// configfs and sysfs show.
#pragma once

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulators/cli/emulator_options.h"
#include "emulators/cli/state_file.h"
#include "harness/e2e_harness.h"
#include "link/lock_keys.h"
#include "support/emulator_log.h"
#include "support/test_folder.h"

namespace varnix::vm {

// Images whose ports hold, between them, every joystick type, each as its
// profile leaves it (so a Read keeps every byte): Custom and Atari / C64;
// Amstrad CPC and MSX / Sharp MZ800 (pin 5 and pin 9 on the supply);
// Multiplatform and Custom with pin 5 on the supply and a key on pin 9.
struct ImageCase {
  const char* name;
  const char* image;
  const char* types[2];
};
inline constexpr ImageCase kImages[] = {
    {"CustomAndAtari", "0004050607080900021a1b1c1d1e0100", {"Custom", "Atari / Commodore C64"}},
    {"AmstradAndMsx", "01040506072c2800835251504f1d1b01", {"Amstrad CPC", "MSX / Sharp MZ800"}},
    {"MultiplatformAndCustom", "045251504f2c0000801a1b1c1d1e282c", {"Multiplatform", "Custom"}},
};
inline constexpr const char* kZeros = "00000000000000000000000000000000";
// What the test command says of the joystick lines "press 1 6", "release 1
// 6" and "tap 2 1" on an adapter holding kImages[1].
inline constexpr const char* kTesterLines =
    "press    Joy1 pin 6 (Button 1): Space\n"
    "release  Joy1 pin 6 (Button 1): Space\n"
    "press    Joy2 pin 1 (Up): Up Arrow\n"
    "release  Joy2 pin 1 (Up): Up Arrow\n";

// The names the kernel gives the emulated adapter's keyboard through uhid
// and as the USB gadget.
inline constexpr const char* kUhidAdapterName = "VARNIX adapter (emulated HID)";
inline constexpr const char* kUsbAdapterName = "VARNIX adapter (emulated USB)";
// The window's application id, which a compositor's window rules match.
inline constexpr const char* kAppId = "io.github.varnixcfg.varnixcfg";
// The unprivileged user, for what must not run as root.
inline constexpr uid_t kNobody = 65534;
// The start of a command line that runs the rest as nobody, in no group.
inline std::vector<std::string> AsNobody() {
  const std::string id = std::to_string(kNobody);
  return {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
}

// The VM runs its programs in a chroot of the host's root, which systemd's
// tools take for a chroot and then ignore their requests; on a real machine
// there is none.
inline const std::map<std::string, std::string> kNoChroot = {{"SYSTEMD_IGNORE_CHROOT", "1"}};

inline std::string LedText(const LockState& s) {
  return std::string("num ") + (s.num ? "1" : "0") + " caps " + (s.caps ? "1" : "0") + " scroll " +
         (s.scroll ? "1" : "0");
}

// The event node of the input device that calls itself name, once the
// kernel has made it; empty when none came within the limit.
inline std::string WaitForNode(const std::string& name,
                               std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/input", ec)) {
      const std::string node = entry.path().filename().string();
      if (node.rfind("event", 0) != 0) continue;
      std::string text = test::FileText(entry.path() / "device" / "name");
      while (!text.empty() && text.back() == '\n') text.pop_back();
      if (text == name && std::filesystem::exists("/dev/input/" + node)) return "/dev/input/" + node;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return {};
}

// A device's LEDs as the kernel has them.
inline LockState NodeLeds(const std::string& node) {
  LockState s;
  const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return s;
  unsigned long bits[1] = {};
  if (::ioctl(fd, EVIOCGLED(sizeof bits), bits) >= 0)
    s = {(bits[0] >> LED_NUML & 1) != 0, (bits[0] >> LED_CAPSL & 1) != 0, (bits[0] >> LED_SCROLLL & 1) != 0};
  ::close(fd);
  return s;
}

inline std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The presses of its own that an emulator's log shows.
inline std::size_t Presses(const std::string& log_path) {
  const std::string log = test::FileText(log_path);
  std::size_t presses = 0;
  for (std::size_t at = log.find("press"); at != std::string::npos; at = log.find("press", at + 1)) ++presses;
  return presses;
}

// Waits until the emulator's log shows count presses of its own (so that a
// transfer is under way), for at most a minute.
inline void WaitForPresses(const std::string& log_path, std::size_t count) {
  using namespace std::chrono_literals;
  const auto end = e2e::Clock::now() + 60s;
  while (e2e::Clock::now() < end && Presses(log_path) < count) std::this_thread::sleep_for(5ms);
}

// Waits until condition holds, looking every 50 ms; false when it did not
// within the limit.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = e2e::Clock::now() + limit;
  while (!condition()) {
    if (e2e::Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Runs a short command to its end; its exit status, -1 when it cannot start
// or does not end within the limit.
inline int RunToEnd(const std::vector<std::string>& argv, const std::string& log,
                    const std::map<std::string, std::string>& env = {},
                    std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  std::string error;
  auto child = e2e::Child::Start(argv, env, log, error);
  if (!child) return -1;
  return child->Wait(limit).value_or(-1);
}

// Starts udevd for a group (into udevd, which the group ends by deleting
// it) and has it take the devices that are there already, waiting until it
// has; the logs go to the folder here.
inline void StartUdev(const std::string& here, e2e::Child*& udevd) {
  using namespace std::chrono_literals;
  std::string error;
  auto child = e2e::Child::Start({"/lib/systemd/systemd-udevd"}, kNoChroot, here + "/udevd.log", error);
  ASSERT_TRUE(child.has_value()) << error;
  udevd = new e2e::Child(std::move(*child));
  const std::string trigger_log = here + "/udev-trigger.log", settle_log = here + "/udev-settle.log";
  ASSERT_EQ(RunToEnd({"/usr/bin/udevadm", "trigger", "--action=add"}, trigger_log, kNoChroot, 120s), 0);
  ASSERT_EQ(RunToEnd({"/usr/bin/udevadm", "settle", "--timeout=60"}, settle_log, kNoChroot, 120s), 0);
}

struct Outcome {
  int status = -1;
  std::string out;
};

// Runs a program to its end (three minutes at most), its output in log: its
// exit status (-1 when it could not start or did not end) and what it wrote.
inline Outcome RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                          const std::string& log) {
  using namespace std::chrono_literals;
  Outcome run;
  std::string error;
  auto child = e2e::Child::Start(argv, env, log, error);
  if (!child) {
    run.out = error;
    return run;
  }
  const std::optional<int> status = child->Wait(180s);
  if (!status) run.out = argv.front() + " still running after three minutes\n";
  run.status = status.value_or(-1);
  run.out += test::FileText(log);
  return run;
}

// The emulated adapter, one process at a time: each start gets a log of its
// own, all of them share one state file, in the test's folder.
class Emulator {
 public:
  explicit Emulator(const test::TestFolder& folder) : folder_(folder) {}

  // Starts it with the options of its device first ("--uhid", "--usb-gadget"
  // ...), then the image, the state file and a new log, then more; stops
  // the one before. It has not made its device yet when this returns.
  bool Start(const std::vector<std::string>& device, const std::string& image, const std::vector<std::string>& more,
             std::string& error) {
    Stop();
    std::vector<std::string> argv = {VARNIX_EMULATOR_PATH};
    argv.insert(argv.end(), device.begin(), device.end());
    argv.insert(argv.end(), {"--image", image, "--state", folder_.PathOf("state"), "--log",
                             folder_.PathOf("emulator-" + std::to_string(++starts_) + ".log")});
    argv.insert(argv.end(), more.begin(), more.end());
    auto child = e2e::Child::Start(argv, {}, folder_.PathOf("emulator.out"), error);
    if (!child) return false;
    child_ = std::move(*child);
    return true;
  }
  void Stop() {
    if (child_.pid() > 0) child_.Stop();
  }
  e2e::Child& child() { return child_; }
  std::string LogPath() const { return folder_.PathOf("emulator-" + std::to_string(starts_) + ".log"); }
  std::string Log() const { return test::FileText(LogPath()); }
  // What the emulators said on their standard output and error.
  std::string Output() const { return test::FileText(folder_.PathOf("emulator.out")); }
  // What the adapter holds now, as its state file says.
  std::optional<Image> Stored() const { return ParseStateFile(test::FileText(folder_.PathOf("state"))); }

 private:
  const test::TestFolder& folder_;
  e2e::Child child_;
  int starts_ = 0;
};

// A run of the program as it went, with the emulator's log, for a failure's
// report.
inline std::string Story(const Outcome& run, const Emulator& emulator) {
  return run.out + "\n--- emulator log ---\n" + emulator.Log();
}

// The command line's round trip: a read into file from an adapter that
// serves image, a write of that file into an adapter that held nothing
// (with the write's own verify), and a verify again. The file names every
// joystick type of the image, and the adapter then holds the image it
// served first. start(hex) starts the emulator serving hex; program(args)
// runs varnixcfg with these arguments; after_each(step), if given, checks
// what every ending must leave ("read", "write", "verify").
inline void ExpectCommandLineRoundTrip(const ImageCase& image, const std::string& file, const Emulator& emulator,
                                       const std::function<void(const std::string& hex)>& start,
                                       const std::function<Outcome(const std::vector<std::string>& args)>& program,
                                       const std::function<void(const std::string& step)>& after_each = {}) {
  const auto after = [&](const std::string& step) {
    if (after_each) after_each(step);
  };
  start(image.image);
  const Outcome read = program({"read", file});
  ASSERT_EQ(read.status, 0) << Story(read, emulator);
  after("read");
  const std::string text = test::FileText(file);
  for (const char* type : image.types)
    EXPECT_NE(text.find(std::string("type = \"") + type + "\""), std::string::npos) << text;

  start(kZeros);
  const Outcome write = program({"write", file});
  ASSERT_EQ(write.status, 0) << Story(write, emulator);
  after("write");
  ASSERT_TRUE(emulator.Stored().has_value());
  EXPECT_EQ(ImageToHex(*emulator.Stored()), image.image);
  const Outcome verify = program({"verify", file});
  EXPECT_EQ(verify.status, 0) << Story(verify, emulator);
  after("verify");
}

// The round trip against an adapter that differs from the plain one as the
// hand-shake allows (its emulator options in more): after each ending the
// adapter's LEDs are all off and the emulator saw the host raise exactly
// the strobes of the transfers, none after the last.
inline void ExpectRoundTripWithAdapterVariant(const std::string& file, const Emulator& emulator,
                                              const std::function<void(const std::string& hex)>& start,
                                              const std::function<Outcome(const std::vector<std::string>& args)>& program,
                                              const std::function<std::string()>& adapter_node) {
  ExpectCommandLineRoundTrip(kImages[0], file, emulator, start, program, [&](const std::string& step) {
    EXPECT_EQ(LedText(NodeLeds(adapter_node())), LedText({})) << step;
    const int strobes = step == "read" ? test::kReadStrobes
                        : step == "write" ? test::kWriteStrobes + test::kReadStrobes
                                          : test::kWriteStrobes + 2 * test::kReadStrobes;
    EXPECT_EQ(test::HostStrobes(emulator.Log()), strobes) << step << "\n" << emulator.Log();
  });
}

// The adapter as a USB keyboard gadget on the dummy USB controller.
inline constexpr const char* kGadgets = "/sys/kernel/config/usb_gadget";

enum class Speed { High, Full };
inline const char* SpeedName(Speed speed) { return speed == Speed::High ? "high" : "full"; }

// The emulator's options for a gadget of this speed.
inline std::vector<std::string> GadgetOptions(Speed speed) {
  return {"--usb-gadget", "--usb-speed", SpeedName(speed)};
}

// The gadgets that configfs holds now.
inline std::vector<std::string> Gadgets() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(kGadgets, ec))
    names.push_back(entry.path().filename().string());
  return names;
}

// The poll interval that the host took for the adapter's interrupt IN
// endpoint, as sysfs shows it ("1ms", "10ms"); empty when no device is there.
inline std::string InInterval() {
  std::error_code ec;
  for (const auto& device : std::filesystem::directory_iterator("/sys/bus/usb/devices", ec)) {
    if (Trimmed(test::FileText(device.path() / "product")) != "adapter (emulated USB)") continue;
    for (const auto& sub : std::filesystem::recursive_directory_iterator(device.path(), ec))
      if (sub.path().filename() == "ep_81") return Trimmed(test::FileText(sub.path() / "interval"));
  }
  return {};
}


// The joystick tester through the real kernel: the emulator, with its device
// options and --joystick, reads the joystick's lines from a named pipe;
// once adapter_ready (its keyboard is there), `varnixcfg test` reads the
// adapter and listens; the lines go to the emulator; Ctrl+C ends the test
// command once its output holds expected (or after half a minute). Gives
// the test command's output and exit status.
inline Outcome RunJoystickTest(const test::TestFolder& folder, const std::vector<std::string>& device,
                               const std::string& image, const std::function<bool()>& adapter_ready,
                               const std::string& lines, const std::string& expected) {
  using namespace std::chrono_literals;
  Outcome run;
  const std::string fifo = folder.PathOf("joystick"), out = folder.PathOf("tester.out");
  std::filesystem::remove(fifo);
  if (::mkfifo(fifo.c_str(), 0600) != 0) return {-1, "mkfifo failed"};
  std::vector<std::string> argv = {"/bin/sh", "-c", "f=$1; shift; exec \"$@\" < \"$f\"", "sh", fifo,
                                   VARNIX_EMULATOR_PATH};
  argv.insert(argv.end(), device.begin(), device.end());
  argv.insert(argv.end(), {"--joystick", "--image", image, "--log", folder.PathOf("tester-emulator.log")});
  std::string error;
  auto emulator = e2e::Child::Start(argv, {}, folder.PathOf("tester-emulator.out"), error);
  if (!emulator) return {-1, error};
  const int joystick = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // once the emulator has it open
  if (joystick < 0 || !adapter_ready()) {
    if (joystick >= 0) ::close(joystick);
    return {-1, "the emulator's keyboard did not come:\n" + test::FileText(folder.PathOf("tester-emulator.out"))};
  }
  std::this_thread::sleep_for(300ms);  // the console's keyboard handler takes the new keyboard first
  auto tester = e2e::Child::Start({VARNIX_PROGRAM_PATH, "--backend", "device", "test"},
                                  {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, out, error);
  auto seen = [&](const std::string& what) {
    for (int i = 0; i < 3000 && test::FileText(out).find(what) == std::string::npos; ++i)
      std::this_thread::sleep_for(10ms);
    return test::FileText(out).find(what) != std::string::npos;
  };
  if (tester && seen("listening")) {
    if (::write(joystick, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size())) seen(expected);
  }
  if (tester) {
    ::kill(tester->pid(), SIGINT);
    run.status = tester->Wait(10s).value_or(-1);
  }
  ::close(joystick);
  emulator->Stop();
  run.out = test::FileText(out) + "\n--- emulator ---\n" + test::FileText(folder.PathOf("tester-emulator.out")) +
            test::FileText(folder.PathOf("tester-emulator.log"));
  return run;
}

}  // namespace varnix::vm
