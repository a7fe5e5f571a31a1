// The real varnixcfg through its device backend against a simulated input
// device (a preloaded library stands in for the kernel's /dev/input), with
// the emulated adapter behind it: the command line's read, write and verify,
// the message when the device is root-only, and the window's Read and Write
// on a private Xvfb, judged by the gauges and the adapter's stored image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "emulators/cli/emulator_options.h"
#include "emulators/cli/state_file.h"
#include "harness/program_run.h"
#include "harness/program_session.h"
#include "support/test_folder.h"

namespace varnix::e2e {
namespace {

using namespace std::chrono_literals;

// Port 1 "Custom" with letters, port 2 "Atari / Commodore C64" as its
// profile leaves it: a Read keeps it as it is.
constexpr const char* kImage = "0004050607080900021A1B1C1D1E0100";
constexpr const char* kOther = "0004050807080900021A1B1C1D1E0100";

class DeviceEndToEnd : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return folder_.PathOf(name); }
  // The program's environment: the shim with an adapter serving image.
  std::map<std::string, std::string> Environment(const char* image, bool deny = false) const {
    // An instrumented program must keep its sanitizer runtime first; the
    // preloaded shim comes after it, which the runtime is told to accept.
    std::string asan = "verify_asan_link_order=0";
    if (const char* more = std::getenv("ASAN_OPTIONS")) asan = std::string(more) + ":" + asan;
    return {{"LD_PRELOAD", VARNIX_INPUT_SHIM_PATH},
            {"ASAN_OPTIONS", asan},
            {"VARNIX_SHIM_IMAGE", image},
            {"VARNIX_SHIM_STATE", PathOf("state")},
            {"VARNIX_SHIM_DENY", deny ? "1" : "0"},
            {"DISPLAY", ""}};  // no X display: only the device can serve
  }
  int Command(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
              std::string& out) {
    return RunToEnd(VARNIX_PROGRAM_PATH, args, env, PathOf("command-" + std::to_string(++commands_) + ".out"), out);
  }

  test::TestFolder folder_{"varnix-device-e2e"};
  const std::filesystem::path& dir_ = folder_.path();
  int commands_ = 0;
};

TEST_F(DeviceEndToEnd, TheCommandLineReadsWritesAndVerifiesThroughTheDevice) {
  std::string out;
  ASSERT_EQ(Command({"read", PathOf("game.toml")}, Environment(kImage), out), 0) << out;
  EXPECT_NE(out.find("read: done"), std::string::npos) << out;
  const std::string file = test::FileText(dir_ / "game.toml");
  EXPECT_NE(file.find("Atari"), std::string::npos) << file;

  // The file into another adapter: it then holds the first one's image.
  ASSERT_EQ(Command({"write", PathOf("game.toml")}, Environment(kOther), out), 0) << out;
  EXPECT_EQ(test::FileText(dir_ / "state"), std::string(kImage) + "\n");

  // An adapter that holds something else: a verify says where.
  EXPECT_EQ(Command({"verify", PathOf("game.toml")}, Environment(kOther), out), 7) << out;
  EXPECT_NE(out.find("pin 3 differs"), std::string::npos) << out;
}

TEST_F(DeviceEndToEnd, ARootOnlyDeviceIsNamedWithThePermissionAndTheCommand) {
  std::string out;
  EXPECT_EQ(Command({"read"}, Environment(kImage, true), out), 4) << out;
  EXPECT_NE(out.find("/dev/input/event3"), std::string::npos) << out;
  EXPECT_NE(out.find("may not read and write it"), std::string::npos) << out;
  EXPECT_NE(out.find("sudo varnixcfg --setup"), std::string::npos) << out;
}

TEST_F(DeviceEndToEnd, TheWindowReadsAndWritesThroughTheDevice) {
  ProgramSession session(VARNIX_PROGRAM_PATH, "", dir_);
  session.program_env = Environment(kImage);
  session.program_env.erase("DISPLAY");  // the session's own Xvfb, for the window only
  session.program_args.clear();          // the backend is the program's own choice
  std::string error;
  ASSERT_TRUE(session.Start(error)) << error;
  const Ending read = session.RunTransaction("ButtonRead", "GaugeRead", 10s);
  ASSERT_TRUE(read.ended) << session.Output();
  EXPECT_EQ(read.look.color, kGreen) << session.Output();
  EXPECT_GT(read.ms, 1600);
  EXPECT_TRUE(session.WaitUntilIdle(10s));  // the ending's half-second wait, then the buttons come back
  EXPECT_EQ(session.ListText("CB13").value_or("?"), "c C");

  session.TypeInto("CB13", "e E");
  const Ending write = session.RunTransaction("ButtonWrite", "GaugeWrite", 10s);
  ASSERT_TRUE(write.ended) << session.Output();
  EXPECT_EQ(write.look.color, kGreen) << session.Output();
  EXPECT_EQ(test::FileText(dir_ / "state"), std::string(kOther) + "\n");
}

// On a kernel with uinput: the emulator plays the adapter as a virtual
// keyboard, and the real program finds it among the machine's keyboards.
TEST_F(DeviceEndToEnd, TheProgramTalksToTheEmulatorsVirtualKeyboard) {
  if (::access("/dev/uinput", R_OK | W_OK) != 0)
    GTEST_SKIP() << "no /dev/uinput to use on this kernel (" << std::strerror(errno) << ")";
  std::string error;
  auto emulator = Child::Start({VARNIX_EMULATOR_PATH, "--uinput", "--image", kImage, "--state", PathOf("state"),
                                "--log", PathOf("emulator.log")},
                               {}, PathOf("emulator.out"), error);
  ASSERT_TRUE(emulator.has_value()) << error;
  // Its node, from its log ("start  uinput /dev/input/eventN, ..."), so that
  // no keyboard of the machine is touched.
  std::string node;
  for (int i = 0; i < 50 && node.empty(); ++i) {
    std::this_thread::sleep_for(100ms);
    const std::string log = test::FileText(dir_ / "emulator.log");
    const std::size_t at = log.find("/dev/input/event");
    if (at != std::string::npos) node = log.substr(at, log.find(',', at) - at);
  }
  ASSERT_FALSE(node.empty()) << test::FileText(dir_ / "emulator.out");
  std::this_thread::sleep_for(500ms);  // udev settles the node's access

  std::string out;
  const std::map<std::string, std::string> env = {{"DISPLAY", ""}};
  ASSERT_EQ(Command({"--device", node, "read", PathOf("game.toml")}, env, out), 0) << out;
  ASSERT_EQ(Command({"--device", node, "verify", PathOf("game.toml")}, env, out), 0) << out;
  ASSERT_EQ(Command({"--device", node, "write", PathOf("game.toml")}, env, out), 0) << out;
  EXPECT_EQ(ParseStateFile(test::FileText(dir_ / "state")), ParseImageHex(kImage));
  emulator->Stop();
}

}  // namespace
}  // namespace varnix::e2e
