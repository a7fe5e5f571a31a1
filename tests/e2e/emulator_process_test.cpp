// The emulator program as a process on a private Xvfb: how it refuses to
// start, how it stops, and what it leaves behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "emulators/cli/emulator_options.h"
#include "emulators/cli/state_file.h"
#include "harness/e2e_harness.h"
#include "harness/x11_host.h"
#include "link/led_link.h"
#include "transfer/framing.h"
#include "form/form_gauge.h"
#include "form/memory_form.h"

namespace varnix::e2e {
namespace {

using namespace std::chrono_literals;

// A file that does not exist yet reads as an empty string, the same as an empty one, so the
// waiting loops below can poll a log or state file before the emulator has created it.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class EmulatorProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name are in the folder's name, so tests run side by side do
    // not share files.
    dir_ = std::filesystem::temp_directory_path() /
           ("varnix-emu-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier run with the same process id may have left its folder behind.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "emulator output:\n" << Slurp(Path("emulator.out")) << "\n";
    // Set to any value, even an empty one, the variable keeps the folder for a look at its files.
    if (std::getenv("VARNIX_E2E_KEEP") == nullptr) std::filesystem::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs the emulator to its end; its status, with its output in out.
  int RunToEnd(std::vector<std::string> args, std::map<std::string, std::string> env,
               std::string& out) {
    // The caller gives the arguments only; the program's path goes first, since Child::Start
    // executes the first entry.
    args.insert(args.begin(), VARNIX_EMULATOR_PATH);
    std::string error;
    auto child = Child::Start(args, env, Path("emulator.out"), error);
    EXPECT_TRUE(child) << error;
    if (!child) return -1;
    // If the time runs out, status stays empty and -1 is returned, which no exit status equals.
    // The child's destructor then stops the process.
    auto status = child->Wait(10s);
    EXPECT_TRUE(status) << "the emulator did not end by itself";
    out = Slurp(Path("emulator.out"));
    // Child::Start appends to its log, so without this the next run in the same test would also
    // find this run's output.
    std::filesystem::remove(Path("emulator.out"));
    return status.value_or(-1);
  }

  std::filesystem::path dir_;
};

TEST_F(EmulatorProcess, RefusesToStartWithAClearReason) {
  std::string out;
  // An empty value makes Child::Start leave the variable out, so the emulator runs with no DISPLAY
  // even when the test has one.
  EXPECT_EQ(RunToEnd({}, {{"DISPLAY", ""}}, out), 1);
  EXPECT_NE(out.find("DISPLAY is not set"), std::string::npos) << out;

  EXPECT_EQ(RunToEnd({"--display", ":259"}, {}, out), 1);
  EXPECT_NE(out.find(":259"), std::string::npos) << out;

  // A command line it cannot take ends with 2, apart from the 1 of a start that failed.
  EXPECT_EQ(RunToEnd({"--delay", "soon"}, {}, out), 2);
  EXPECT_NE(out.find("--help"), std::string::npos) << out;

  // A state file it did not write is neither used nor overwritten, before
  // the display is even opened.
  const std::string foreign = "my notes\n";
  std::ofstream(Path("notes")) << foreign;
  // With no DISPLAY as well, the message shows the order of the checks: had the display come
  // first, the output would name DISPLAY instead.
  EXPECT_EQ(RunToEnd({"--state", Path("notes"), "--image", std::string(32, '0')}, {{"DISPLAY", ""}}, out), 1);
  EXPECT_NE(out.find("not a state file"), std::string::npos) << out;
  EXPECT_EQ(Slurp(Path("notes")), foreign);

  EXPECT_EQ(RunToEnd({"--help"}, {}, out), 0);
  EXPECT_NE(out.find("--stop-after"), std::string::npos);
}

TEST_F(EmulatorProcess, NeedsXTest) {
  std::string error;
  // The server runs without the extension the emulator presses keys with. XDriver needs it too, so
  // this test makes no driver.
  auto server = XServer::Start(error, {"-extension", "XTEST"});
  ASSERT_TRUE(server) << error;
  std::string out;
  EXPECT_EQ(RunToEnd({"--display", server->display()}, {}, out), 1);
  EXPECT_NE(out.find("XTest"), std::string::npos) << out;
}

TEST_F(EmulatorProcess, ALostDisplayEndsItWithAnError) {
  std::string error;
  auto server = XServer::Start(error);
  ASSERT_TRUE(server) << error;
  auto child = Child::Start({VARNIX_EMULATOR_PATH, "--log", Path("log")}, {{"DISPLAY", server->display()}},
                            Path("emulator.out"), error);
  ASSERT_TRUE(child) << error;
  auto end = Clock::now() + 5s;
  // The word "locks" in the log is the sign that the emulator is up on the display. Taking the
  // server away earlier would test a failed start instead of a lost connection.
  while (Clock::now() < end && Slurp(Path("log")).find("locks") == std::string::npos)
    std::this_thread::sleep_for(10ms);
  server.reset();  // the X server goes away
  // An emulator killed by a signal would give 128 plus its number, and one still running no status
  // at all; neither equals 1.
  EXPECT_EQ(child->Wait(5s), 1);
  EXPECT_NE(Slurp(Path("emulator.out")).find("lost the connection"), std::string::npos)
      << Slurp(Path("emulator.out"));
}

TEST_F(EmulatorProcess, StartsStopsOnASignalAndKeepsItsImage) {
  std::string error;
  auto server = XServer::Start(error);
  ASSERT_TRUE(server) << error;
  const std::string hex = "8312131415161718021c1d1e1f202122";
  auto child = Child::Start({VARNIX_EMULATOR_PATH, "--image", hex, "--state", Path("state"),
                             "--log", Path("log")},
                            {{"DISPLAY", server->display()}}, Path("emulator.out"), error);
  ASSERT_TRUE(child) << error;
  // The state file is written at start.
  auto end = Clock::now() + 5s;
  while (Clock::now() < end && Slurp(Path("state")).empty()) std::this_thread::sleep_for(10ms);
  auto image = varnix::ParseImageHex(hex);
  ASSERT_TRUE(image);
  EXPECT_EQ(Slurp(Path("state")), FormatStateFile(*image));
  // The state file alone does not show that the emulator stays up, so it gets a moment in which it
  // could still fail.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(child->running());
  // Without a handler of its own the emulator would die of SIGTERM, and Stop would return 128 + 15
  // = 143.
  EXPECT_EQ(child->Stop(), 0) << "SIGTERM is a clean end";

  // The driver connects after the emulator has ended, so a lock key it left pressed would still
  // show in the server's key map.
  XDriver driver(server->display());
  ASSERT_TRUE(driver.ok());
  EXPECT_FALSE(driver.AnyLockKeyDown());
  std::string log = Slurp(Path("log"));
  EXPECT_NE(log.find("start"), std::string::npos) << log;
  EXPECT_NE(log.find("stop   on a signal"), std::string::npos) << log;

  // A restart without --image takes the image from the state file.
  child = Child::Start({VARNIX_EMULATOR_PATH, "--state", Path("state"), "--log", Path("log2")},
                       {{"DISPLAY", server->display()}}, Path("emulator.out"), error);
  ASSERT_TRUE(child) << error;
  end = Clock::now() + 5s;
  // The second run has a log of its own; in the first one "start" would be found at once.
  while (Clock::now() < end && Slurp(Path("log2")).find("start") == std::string::npos)
    std::this_thread::sleep_for(10ms);
  EXPECT_NE(Slurp(Path("log2")).find("image " + hex), std::string::npos) << Slurp(Path("log2"));
  EXPECT_EQ(child->Stop(), 0);
}

}  // namespace
}  // namespace varnix::e2e

namespace varnix::e2e {
namespace {

// The test itself as the host, through the core's link on the X server:
// the emulator must serve its image and take a new one, pair by pair.
struct Host : X11Host {
  using X11Host::X11Host;
  Image Read() {
    Image image{};
    WakeOnGauge(*link, form, "GaugeRead");
    SendPair(*link, kCommandRead);
    for (auto& b : image) b = static_cast<std::uint8_t>(RecvByte(*link));
    ReleaseLocks(*link);
    return image;
  }
  void Write(const Image& image) {
    WakeOnGauge(*link, form, "GaugeWrite");
    SendPair(*link, kCommandWrite);
    for (auto b : image) SendByte(*link, b);
    SendPair(*link, kClosingPair);
    ReleaseLocks(*link);
  }
};

TEST_F(EmulatorProcess, ServesAndTakesImagesThroughTheServer) {
  std::string error;
  auto server = XServer::Start(error);
  ASSERT_TRUE(server) << error;
  Host host(server->display());  // the host first: it binds Scroll Lock if needed
  ASSERT_TRUE(host.link);
  const Image start = *ParseImageHex("8312131415161718021c1d1e1f202122");
  const Image written = *ParseImageHex("0104050607080900841a1b1c1d1e1f20");
  for (const char* delay : {"0", "20"}) {
    SCOPED_TRACE(std::string("answer delay ") + delay);
    // The second round must not find the first one's files: an old log already holds "locks", and
    // the wait below would end before the new emulator is up.
    std::filesystem::remove(Path("state"));
    std::filesystem::remove(Path("log"));
    auto child = Child::Start({VARNIX_EMULATOR_PATH, "--image", ImageToHex(start), "--state",
                               Path("state"), "--delay", delay, "--log", Path("log")},
                              {{"DISPLAY", server->display()}}, Path("emulator.out"), error);
    ASSERT_TRUE(child) << error;
    auto end = Clock::now() + 5s;
    while (Clock::now() < end && Slurp(Path("log")).find("locks") == std::string::npos)
      std::this_thread::sleep_for(10ms);

    EXPECT_EQ(host.Read(), start);
    // A right image is not enough: no strobe may have run into its timeout on the way.
    EXPECT_EQ(TakeStrobeTimeouts(*host.link), 0u);
    host.Write(written);
    EXPECT_EQ(TakeStrobeTimeouts(*host.link), 0u);
    // The write is saved once the emulator has seen the closing pair.
    end = Clock::now() + 3s;
    while (Clock::now() < end && Slurp(Path("state")) != FormatStateFile(written))
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(Slurp(Path("state")), FormatStateFile(written)) << Slurp(Path("log"));
    // The same emulator, not restarted, must now serve what it has just taken.
    EXPECT_EQ(host.Read(), written);

    XDriver driver(server->display());
    EXPECT_EQ(driver.ReadLocks(), Locks{}) << "every transaction ends with the locks off";
    EXPECT_FALSE(driver.AnyLockKeyDown());
    EXPECT_EQ(child->Stop(), 0);
  }
}

}  // namespace
}  // namespace varnix::e2e
