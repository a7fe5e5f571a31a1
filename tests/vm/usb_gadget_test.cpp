// The real program and the emulated adapter as a USB keyboard gadget on the
// dummy USB controller of Debian's own kernel, in the virtual machine that
// vm.sh boots: the VM's USB host enumerates the gadget, usbhid drives it,
// every key report of the adapter waits for the host's poll of its
// interrupt endpoint (every 1 ms at high speed, every 10 ms at full speed)
// and every LED change goes out as an output report, as with the real
// adapter. Run as root inside the VM only: each test suite is one group.
#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "adapter/emulator_cli/emulator_options.h"
#include "adapter/emulator_cli/state_file.h"
#include "harness/e2e_harness.h"
#include "support/test_folder.h"

namespace varnix::vm {
namespace {

using namespace std::chrono_literals;
using e2e::Child;
using e2e::Clock;

constexpr const char* kAdapterName = "VARNIX adapter (emulated USB)";
constexpr const char* kGadgets = "/sys/kernel/config/usb_gadget";

enum class Speed { High, Full };
const char* SpeedName(Speed speed) { return speed == Speed::High ? "high" : "full"; }

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The event node of the adapter's keyboard now; empty when there is none.
std::string AdapterNode() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/input", ec)) {
    const std::string node = entry.path().filename().string();
    if (node.rfind("event", 0) != 0) continue;
    if (Trimmed(test::FileText(entry.path() / "device" / "name")) == kAdapterName &&
        std::filesystem::exists("/dev/input/" + node))
      return "/dev/input/" + node;
  }
  return {};
}

// The adapter's node once usbhid has made it (enumeration under software
// emulation takes a moment), or once the host has let it go (present:
// false); false when that did not come within the limit.
bool WaitForAdapter(bool present, std::chrono::milliseconds limit = 30s) {
  const auto end = Clock::now() + limit;
  while (AdapterNode().empty() == present) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The gadgets that configfs holds now.
std::vector<std::string> Gadgets() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(kGadgets, ec))
    names.push_back(entry.path().filename().string());
  return names;
}

// The poll interval that the host took for the adapter's interrupt IN
// endpoint, as sysfs shows it ("1ms", "10ms"); empty when no device is there.
std::string InInterval() {
  std::error_code ec;
  for (const auto& device : std::filesystem::directory_iterator("/sys/bus/usb/devices", ec)) {
    if (Trimmed(test::FileText(device.path() / "product")) != "adapter (emulated USB)") continue;
    for (const auto& sub : std::filesystem::recursive_directory_iterator(device.path(), ec))
      if (sub.path().filename() == "ep_81") return Trimmed(test::FileText(sub.path() / "interval"));
  }
  return {};
}

// Waits until the emulator's log shows count presses of its own (so that a
// transfer is under way), for at most a minute.
void WaitForPresses(const std::string& log_path, std::size_t count) {
  const auto end = Clock::now() + 60s;
  while (Clock::now() < end) {
    const std::string log = test::FileText(log_path);
    std::size_t presses = 0;
    for (std::size_t at = log.find("press"); at != std::string::npos; at = log.find("press", at + 1)) ++presses;
    if (presses >= count) return;
    std::this_thread::sleep_for(5ms);
  }
}

struct Outcome {
  int status = -1;
  std::string out;
};

// Takes a kernel module out, as rmmod does (the host tree may have no rmmod).
bool RemoveModule(const char* name) { return ::syscall(SYS_delete_module, name, O_NONBLOCK) == 0; }

bool SetConsoleLocksOff() {
  const int fd = ::open("/dev/tty0", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool done = ::ioctl(fd, KDSKBLED, 0UL) == 0;
  ::close(fd);
  return done;
}

class GadgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "the kernel tests run as root in the VM that vm.sh boots";
    ASSERT_TRUE(SetConsoleLocksOff()) << std::strerror(errno);  // fresh LED state
  }
  void TearDown() override {
    StopEmulator();
    // The emulator removes its gadget on every way out.
    EXPECT_TRUE(Gadgets().empty()) << Gadgets().front();
  }

  std::string PathOf(const std::string& name) const { return folder_.PathOf(name); }

  // Starts the emulator as the adapter on a gadget of this speed and waits
  // for the host's keyboard node.
  void StartEmulator(Speed speed, const std::string& image, std::vector<std::string> more = {}) {
    StopEmulator();
    std::vector<std::string> argv = {VARNIX_EMULATOR_PATH, "--usb-gadget", "--usb-speed", SpeedName(speed),
                                     "--image", image, "--state", PathOf("state"),
                                     "--log", PathOf("emulator-" + std::to_string(++emulators_) + ".log")};
    argv.insert(argv.end(), more.begin(), more.end());
    std::string error;
    auto child = Child::Start(argv, {}, PathOf("emulator.out"), error);
    ASSERT_TRUE(child.has_value()) << error;
    emulator_ = std::move(*child);
    ASSERT_TRUE(WaitForAdapter(true)) << test::FileText(PathOf("emulator.out"));
    adapter_node_ = AdapterNode();
    // The console's keyboard handler opens the new keyboard and gives it
    // its LED state; let that settle before a transfer starts.
    std::this_thread::sleep_for(300ms);
  }
  // Stops the emulator and waits until the host has let its keyboard go,
  // so that the next one is not taken for it.
  void StopEmulator() {
    if (emulator_.pid() > 0) emulator_.Stop();
    EXPECT_TRUE(WaitForAdapter(false)) << "the adapter's keyboard stayed after the emulator ended";
  }
  std::string EmulatorLogPath() const { return PathOf("emulator-" + std::to_string(emulators_) + ".log"); }
  std::string EmulatorLog() const { return test::FileText(EmulatorLogPath()); }
  std::optional<Image> Stored() const { return ParseStateFile(test::FileText(PathOf("state"))); }

  // varnixcfg with these arguments through its device backend.
  Outcome Program(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {VARNIX_PROGRAM_PATH, "--backend", "device"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string log = PathOf("program-" + std::to_string(++programs_) + ".out");
    std::string error;
    Outcome run;
    auto child = Child::Start(argv, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, log, error);
    EXPECT_TRUE(child.has_value()) << error;
    if (!child) return run;
    const std::optional<int> status = child->Wait(180s);
    EXPECT_TRUE(status.has_value()) << "varnixcfg still running";
    run.status = status.value_or(-1);
    run.out = test::FileText(log);
    return run;
  }
  std::string Story(const Outcome& run) const { return run.out + "\n--- emulator log ---\n" + EmulatorLog(); }

  test::TestFolder folder_{"varnix-vm-usb"};
  Child emulator_;
  std::string adapter_node_;
  int emulators_ = 0, programs_ = 0;
};

// Images whose ports hold, between them, every joystick type, each as its
// profile leaves it (so a Read keeps every byte).
struct ImageCase {
  const char* name;
  const char* image;
  const char* types[2];
};
constexpr ImageCase kImages[] = {
    {"CustomAndAtari", "0004050607080900021a1b1c1d1e0100", {"Custom", "Atari / Commodore C64"}},
    {"AmstradAndMsx", "01040506072c2800835251504f1d1b01", {"Amstrad CPC", "MSX / Sharp MZ800"}},
    {"MultiplatformAndCustom", "045251504f2c0000801a1b1c1d1e282c", {"Multiplatform", "Custom"}},
};
constexpr const char* kZeros = "00000000000000000000000000000000";

class UsbCommandLine : public GadgetTest, public ::testing::WithParamInterface<std::tuple<Speed, ImageCase>> {};

// At each speed the host polls as the speed says; a read into a file, a
// write of that file into an adapter that held nothing (with the write's
// own verify), and a verify again: the adapter then holds the image it
// served first.
TEST_P(UsbCommandLine, ReadsWritesAndVerifiesEveryJoystickType) {
  const auto [speed, image] = GetParam();
  StartEmulator(speed, image.image);
  EXPECT_EQ(InInterval(), speed == Speed::High ? "1ms" : "10ms");
  const Outcome read = Program({"read", PathOf("game.toml")});
  ASSERT_EQ(read.status, 0) << Story(read);
  const std::string file = test::FileText(PathOf("game.toml"));
  for (const char* type : image.types)
    EXPECT_NE(file.find(std::string("type = \"") + type + "\""), std::string::npos) << file;

  StartEmulator(speed, kZeros);
  const Outcome write = Program({"write", PathOf("game.toml")});
  ASSERT_EQ(write.status, 0) << Story(write);
  ASSERT_TRUE(Stored().has_value());
  EXPECT_EQ(ImageToHex(*Stored()), image.image);
  const Outcome verify = Program({"verify", PathOf("game.toml")});
  EXPECT_EQ(verify.status, 0) << Story(verify);
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, UsbCommandLine,
    ::testing::Combine(::testing::Values(Speed::High, Speed::Full), ::testing::ValuesIn(kImages)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) == Speed::High ? "High" : "Full") + std::get<1>(info.param).name;
    });

// The adapter pulled out in the middle of a transfer: the gadget unbound
// from its controller while the image crosses. The transfer never ends
// done and keeps nothing; the emulator sees the unplug, ends and removes
// its gadget; a new one is found by the next transfer.
class UsbUnplug : public GadgetTest, public ::testing::WithParamInterface<Speed> {};

TEST_P(UsbUnplug, UnbindingTheGadgetMidTransferNeverEndsDone) {
  for (const char* command : {"read", "write"}) {
    SCOPED_TRACE(command);
    if (std::string(command) == "write") {
      // The file that the unplugged read did not leave.
      std::ofstream(PathOf("game.toml")) << test::FileText(PathOf("served.toml"));
    }
    StartEmulator(GetParam(), kImages[1].image, {"--delay", "20"});
    const std::vector<std::string> gadgets = Gadgets();
    ASSERT_EQ(gadgets.size(), 1u);
    std::thread unplug([udc = std::string(kGadgets) + "/" + gadgets.front() + "/UDC", log = EmulatorLogPath()] {
      WaitForPresses(log, 8);  // the image is crossing
      std::ofstream(udc) << "\n";
    });
    const Outcome cut = Program({command, PathOf("game.toml")});
    unplug.join();
    EXPECT_NE(cut.status, 0) << Story(cut);
    EXPECT_EQ(cut.out.find("done"), std::string::npos) << cut.out;
    if (std::string(command) == "read") {
      EXPECT_FALSE(std::filesystem::exists(PathOf("game.toml")));
    } else {
      EXPECT_EQ(ImageToHex(Stored().value_or(Image{})), kImages[1].image);  // nothing stored
    }
    const std::optional<int> ended = emulator_.Wait(10s);
    ASSERT_TRUE(ended.has_value()) << "the emulator did not see the unplug";
    EXPECT_EQ(*ended, 1);
    EXPECT_NE(test::FileText(PathOf("emulator.out")).find("unbound"), std::string::npos)
        << test::FileText(PathOf("emulator.out"));
    EXPECT_TRUE(Gadgets().empty());
    EXPECT_TRUE(WaitForAdapter(false));

    StartEmulator(GetParam(), kImages[0].image);
    const Outcome back = Program({"read", PathOf("served.toml")});
    EXPECT_EQ(back.status, 0) << Story(back);
  }
}

INSTANTIATE_TEST_SUITE_P(Kernel, UsbUnplug, ::testing::Values(Speed::High, Speed::Full),
                         [](const auto& info) { return std::string(info.param == Speed::High ? "High" : "Full"); });

// What the gadget needs of the kernel, taken away one after the other (a
// module taken out cannot be loaded again from inside the VM's host tree,
// so this group runs in a VM of its own and goes from the function to the
// controller): the emulator says what is missing and makes nothing.
class UsbMissing : public GadgetTest {};

TEST_F(UsbMissing, EachMissingPieceIsNamedWithWhatLoadsIt) {
  struct Step {
    const char* what;
    std::function<bool()> take_away;
    std::function<void()> give_back;
    const char* words;
  };
  const Step steps[] = {
      {"configfs not mounted", [] { return ::umount("/sys/kernel/config") == 0; },
       [] { ::mount("configfs", "/sys/kernel/config", "configfs", 0, nullptr); },
       "configfs is not mounted at /sys/kernel/config"},
      {"no HID function", [] { return RemoveModule("usb_f_hid"); }, [] {},
       "no USB HID gadget function (modprobe usb_f_hid)"},
      {"no dummy controller", [] { return RemoveModule("dummy_hcd"); }, [] {},
       "dummy_hcd is not loaded (modprobe dummy_hcd)"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(step.take_away()) << std::strerror(errno);
    std::string error;
    auto child = Child::Start({VARNIX_EMULATOR_PATH, "--usb-gadget", "--image", kZeros}, {},
                              PathOf("missing.out"), error);
    ASSERT_TRUE(child.has_value()) << error;
    const std::optional<int> status = child->Wait(20s);
    step.give_back();
    EXPECT_EQ(status, 1);
    const std::string out = test::FileText(PathOf("missing.out"));
    EXPECT_NE(out.find(step.words), std::string::npos) << out;
    EXPECT_TRUE(Gadgets().empty());
  }
}

}  // namespace
}  // namespace varnix::vm
