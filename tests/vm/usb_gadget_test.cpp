// The real program and the emulated adapter as a USB keyboard gadget on the
// dummy USB controller of Debian's own kernel, in the virtual machine that
// vm.sh boots: the VM's USB host enumerates the gadget, usbhid drives it,
// every key report of the adapter waits for the host's poll of its
// interrupt endpoint (every 1 ms at high speed, every 10 ms at full speed)
// and every LED change goes out as an output report, as with the real
// adapter. Run as root inside the VM only: each test suite is one group.
#include <fcntl.h>
#include <linux/kd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "emulators/linux/usb_gadget.h"
#include "vm_test_support.h"

namespace varnix::vm {
namespace {

using namespace std::chrono_literals;
using e2e::Child;
using e2e::Clock;

// The event node of the keyboard of this name now; empty when there is none.
std::string NodeNamed(const std::string& name) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/input", ec)) {
    const std::string node = entry.path().filename().string();
    if (node.rfind("event", 0) != 0) continue;
    if (Trimmed(test::FileText(entry.path() / "device" / "name")) == name &&
        std::filesystem::exists("/dev/input/" + node))
      return "/dev/input/" + node;
  }
  return {};
}
std::string AdapterNode() { return NodeNamed(kUsbAdapterName); }

// The keyboard's node once usbhid has made it (enumeration under software
// emulation takes a moment), or once the host has let it go (present:
// false); false when that did not come within the limit.
bool WaitForNode(const std::string& name, bool present, std::chrono::milliseconds limit = 30s) {
  const auto end = Clock::now() + limit;
  while (NodeNamed(name).empty() == present) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}
bool WaitForAdapter(bool present) { return WaitForNode(kUsbAdapterName, present); }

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
    std::string error;
    ASSERT_TRUE(emulator_.Start(GadgetOptions(speed), image, more, error)) << error;
    ASSERT_TRUE(WaitForAdapter(true)) << emulator_.Output();
    adapter_node_ = AdapterNode();
    // The console's keyboard handler opens the new keyboard and gives it
    // its LED state; let that settle before a transfer starts.
    std::this_thread::sleep_for(300ms);
  }
  // Stops the emulator and waits until the host has let its keyboard go,
  // so that the next one is not taken for it.
  void StopEmulator() {
    emulator_.Stop();
    EXPECT_TRUE(WaitForAdapter(false)) << "the adapter's keyboard stayed after the emulator ended";
  }
  std::string EmulatorLogPath() const { return emulator_.LogPath(); }
  std::optional<Image> Stored() const { return emulator_.Stored(); }

  // varnixcfg with these arguments through its device backend.
  Outcome Program(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {VARNIX_PROGRAM_PATH, "--backend", "device"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, NextLog("program"));
  }
  std::string NextLog(const std::string& what) { return PathOf(what + "-" + std::to_string(++programs_) + ".out"); }
  std::string Story(const Outcome& run) const { return vm::Story(run, emulator_); }

  test::TestFolder folder_{"varnix-vm-usb"};
  Emulator emulator_{folder_};
  std::string adapter_node_;
  int programs_ = 0;
};

class UsbCommandLine : public GadgetTest, public ::testing::WithParamInterface<std::tuple<Speed, ImageCase>> {};

// At each speed the host polls as the speed says, on each gadget it
// enumerates; a read into a file, a write of that file into an adapter that
// held nothing (with the write's own verify), and a verify again: the
// adapter then holds the image it served first.
TEST_P(UsbCommandLine, ReadsWritesAndVerifiesEveryJoystickType) {
  const auto [speed, image] = GetParam();
  ExpectCommandLineRoundTrip(
      image, PathOf("game.toml"), emulator_,
      [&, speed = speed](const std::string& hex) {
        StartEmulator(speed, hex);
        EXPECT_EQ(InInterval(), speed == Speed::High ? "1ms" : "10ms");
      },
      [&](const std::vector<std::string>& args) { return Program(args); });
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, UsbCommandLine,
    ::testing::Combine(::testing::Values(Speed::High, Speed::Full), ::testing::ValuesIn(kImages)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) == Speed::High ? "High" : "Full") + std::get<1>(info.param).name;
    });

// Adapters that differ as the hand-shake allows, on a full-speed gadget
// (10 ms polls): one that acknowledges the closing pair and the last take
// inside the host's hold of that strobe, and a mix of the other choices.
class UsbCommandLineVariants : public GadgetTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(UsbCommandLineVariants, EveryTransferIsRightAndNoStrobeFollowsTheLast) {
  ExpectRoundTripWithAdapterVariant(
      PathOf("game.toml"), emulator_, [&](const std::string& hex) { StartEmulator(Speed::Full, hex, GetParam()); },
      [&](const std::vector<std::string>& args) { return Program(args); }, [&] { return adapter_node_; });
}

INSTANTIATE_TEST_SUITE_P(Kernel, UsbCommandLineVariants,
                         ::testing::Values(std::vector<std::string>{"--end-ack", "3"},
                                           std::vector<std::string>{"--end-ack", "25", "--end-ack-blind",
                                                                    "--caps-first", "--jitter", "40", "--seed",
                                                                    "9"}),
                         [](const auto& info) { return info.index == 0 ? "EndAckedInTheHold" : "Mixed"; });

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
    const std::optional<int> ended = emulator_.child().Wait(10s);
    ASSERT_TRUE(ended.has_value()) << "the emulator did not see the unplug";
    EXPECT_EQ(*ended, 1);
    EXPECT_NE(emulator_.Output().find("unbound"), std::string::npos) << emulator_.Output();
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
// The joystick tester through the gadget: each key of the emulator's
// joystick waits for the host's poll, as the adapter's do.
class UsbTester : public GadgetTest, public ::testing::WithParamInterface<Speed> {};

TEST_P(UsbTester, TheAdaptersPinsReachTheTestCommandAsTheirKeys) {
  const std::string expected = kTesterLines;
  const Outcome run = RunJoystickTest(folder_, GadgetOptions(GetParam()), kImages[1].image,
                                      [] { return WaitForAdapter(true); }, "press 1 6\nrelease 1 6\ntap 2 1\n",
                                      expected);
  EXPECT_EQ(run.status, 128 + SIGINT) << run.out;
  EXPECT_EQ(run.out.substr(0, run.out.find("\n--- emulator ---")),
            "varnixcfg: read: done\n"
            "varnixcfg: test: listening; press the joystick's directions and buttons, Ctrl+C ends\n" + expected)
      << run.out;
  EXPECT_TRUE(WaitForAdapter(false)) << "the gadget stayed after the emulator ended";
}

INSTANTIATE_TEST_SUITE_P(Kernel, UsbTester, ::testing::Values(Speed::High, Speed::Full),
                         [](const auto& info) { return std::string(info.param == Speed::High ? "High" : "Full"); });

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

// The set-up step with udev running in the VM: the real `varnixcfg --setup`
// run as root, as `sudo varnixcfg --setup` runs it, writes its rule into
// /etc/udev/rules.d (a tmpfs over the host's, which the VM sees read-only)
// and has udev apply it; udev's own view of the devices then shows the rule
// at work. Beside the adapter a plain USB keyboard with IDs of its own, on
// the second dummy controller, so that the set-up has to wake the adapter
// to tell which keyboard it is, and so that the rule is shown to match the
// adapter's USB IDs and no other keyboard's. A uhid or uinput keyboard has
// no USB device above it, which the rule matches on.
constexpr const char* kPlainName = "Plain USB keyboard";
constexpr const char* kRulesDirectory = "/etc/udev/rules.d";

// A keyboard that never answers; the LEDs that the host sends it are taken
// as they come, as a real keyboard takes them.
class PlainUsbKeyboard {
 public:
  bool Plug(std::string& error) {
    gadget_ = UsbGadget::Create({"Plain", "USB keyboard", 0x046d, 0xc31c, UsbSpeed::High, "dummy_udc.1"}, error);
    if (!gadget_) return false;
    serve_ = std::thread([this] {
      while (!stop_) {
        pollfd p{gadget_->fd(), POLLIN, 0};
        std::string ignored;
        if (::poll(&p, 1, 20) > 0 && gadget_->Service(ignored) == UsbGadget::Message::Gone) return;
      }
    });
    return true;
  }
  ~PlainUsbKeyboard() {
    stop_ = true;
    if (serve_.joinable()) serve_.join();
  }

 private:
  std::unique_ptr<UsbGadget> gadget_;  // removed last, as if unplugged
  std::atomic<bool> stop_{false};
  std::thread serve_;
};

class UsbSetup : public GadgetTest {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(::mount("rules", kRulesDirectory, "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
    // Its log stays in the output folder (the current one) for a failure's report.
    std::string error;
    auto udevd = Child::Start({"/lib/systemd/systemd-udevd", "--debug"}, kNoChroot,
                              std::filesystem::current_path().string() + "/udevd.log", error);
    ASSERT_TRUE(udevd.has_value()) << error;
    udevd_ = new Child(std::move(*udevd));
  }
  static void TearDownTestSuite() {
    delete udevd_;  // ends it
    udevd_ = nullptr;
    ::umount(kRulesDirectory);
  }
  void SetUp() override {
    GadgetTest::SetUp();
    ASSERT_NE(udevd_, nullptr);
  }
  void TearDown() override {
    plain_.reset();
    EXPECT_TRUE(WaitForNode(kPlainName, false));
    GadgetTest::TearDown();
  }

  Outcome Udevadm(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/udevadm"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, kNoChroot, NextLog("udevadm-" + args.front()));
  }
  // Waits until udev has handled every event so far.
  void Settle() { ASSERT_EQ(Udevadm({"settle", "--timeout=120"}).status, 0); }
  // The tags that udev gave the node at its latest event (":a:b:"), as
  // `udevadm info` shows them.
  std::string CurrentTags(const std::string& node) {
    const Outcome info = Udevadm({"info", "--query=property", "--name=" + node});
    EXPECT_EQ(info.status, 0) << info.out;
    return TagsIn(info.out);
  }
  // udev's dry run of an event for the node (`udevadm test`): the rules it
  // reads, what they do, and the properties and tags that come of it.
  Outcome DryRun(const std::string& node) {
    const Outcome test = Udevadm({"test", "/sys/class/input/" + node.substr(node.rfind('/') + 1)});
    EXPECT_EQ(test.status, 0) << test.out;
    return test;
  }
  // The value of CURRENT_TAGS among udev's KEY=value lines.
  static std::string TagsIn(const std::string& properties) {
    std::istringstream lines(properties);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("CURRENT_TAGS=", 0) == 0) return line.substr(13);
    return {};
  }
  static bool HasUaccess(const std::string& tags) { return tags.find(":uaccess:") != std::string::npos; }

  static Child* udevd_;
  std::unique_ptr<PlainUsbKeyboard> plain_;
};

Child* UsbSetup::udevd_ = nullptr;

// The rule that --setup writes tags the adapter's event node uaccess (which
// udev's seat rules act on) when --setup applies it, and again when the
// adapter is plugged in later; the plain keyboard beside it is never tagged.
TEST_F(UsbSetup, TheRuleTagsTheAdapterAloneNowAndWhenPluggedInAgain) {
  plain_ = std::make_unique<PlainUsbKeyboard>();
  std::string error;
  ASSERT_TRUE(plain_->Plug(error)) << error;
  ASSERT_TRUE(WaitForNode(kPlainName, true));
  const std::string plain_node = NodeNamed(kPlainName);
  StartEmulator(Speed::High, kImages[0].image);
  ASSERT_EQ(Udevadm({"trigger", "--action=add"}).status, 0);
  Settle();
  ASSERT_FALSE(HasUaccess(CurrentTags(adapter_node_))) << "tagged before the set-up";

  const Outcome setup = RunProgram({VARNIX_PROGRAM_PATH, "--setup"}, kNoChroot, NextLog("setup"));
  ASSERT_EQ(setup.status, 0) << Story(setup);
  EXPECT_NE(setup.out.find("2 keyboards found"), std::string::npos) << setup.out;
  EXPECT_NE(
      setup.out.find("Found the adapter: " + adapter_node_ + " (\"" + kUsbAdapterName + "\", USB ID 1209:5a6e)."),
      std::string::npos)
      << setup.out;
  const std::string rule_file = std::string(kRulesDirectory) + "/70-varnix-adapter.rules";
  EXPECT_NE(setup.out.find("Wrote " + rule_file), std::string::npos) << setup.out;
  EXPECT_NE(test::FileText(rule_file).find("ATTRS{idVendor}==\"1209\", ATTRS{idProduct}==\"5a6e\""),
            std::string::npos)
      << test::FileText(rule_file);

  // What --setup says once it returns is so, without waiting for udev.
  EXPECT_TRUE(HasUaccess(CurrentTags(adapter_node_))) << CurrentTags(adapter_node_);
  Settle();
  EXPECT_FALSE(HasUaccess(CurrentTags(plain_node))) << CurrentTags(plain_node);
  // udev's dry run reads the rule among its own, and the seat rules act on
  // the tag (their RUN of uaccess, which hands the node to the seat's
  // user), for the adapter alone.
  const Outcome adapter_run = DryRun(adapter_node_);
  EXPECT_NE(adapter_run.out.find("Reading rules file: " + rule_file), std::string::npos) << adapter_run.out;
  EXPECT_NE(adapter_run.out.find("RUN 'uaccess'"), std::string::npos) << adapter_run.out;
  EXPECT_TRUE(HasUaccess(TagsIn(adapter_run.out))) << adapter_run.out;
  const Outcome plain_run = DryRun(plain_node);
  EXPECT_EQ(plain_run.out.find("RUN 'uaccess'"), std::string::npos) << plain_run.out;
  EXPECT_FALSE(HasUaccess(TagsIn(plain_run.out))) << plain_run.out;

  // Plugged in again: a new device, tagged as it comes.
  StartEmulator(Speed::High, kImages[0].image);
  Settle();
  EXPECT_TRUE(HasUaccess(CurrentTags(adapter_node_))) << CurrentTags(adapter_node_);
  EXPECT_FALSE(HasUaccess(CurrentTags(plain_node))) << CurrentTags(plain_node);
}

}  // namespace
}  // namespace varnix::vm
