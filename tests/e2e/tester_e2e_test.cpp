// The joystick tester end to end on a private Xvfb: the emulator program
// plays the adapter and, with --joystick, its joystick from the lines it is
// given; `varnixcfg test` reads the adapter's setup and names the pin of
// each key the joystick sends, with the keyboard it came from, until Ctrl+C.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include "harness/e2e_harness.h"
#include "support/test_folder.h"
#include "xvfb_server.h"

namespace varnix {
namespace {

using namespace std::chrono_literals;
using e2e::Child;

// Joy1 Atari: the cursor keys, Space on the button; Joy2 Custom: a b c d, Right Control, x.
constexpr const char* kImage = "025251504F2C01000004050607E41B00";

bool WaitFor(const std::function<bool()>& seen) {
  for (int i = 0; i < 1000; ++i) {
    if (seen()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return seen();
}

TEST(TesterEndToEnd, TheEmulatorsJoystickReachesTheTestCommandAsThePinsOfTheAdaptersSetup) {
  test::TestFolder folder{"varnix-tester-e2e"};
  x11test::XvfbServer server;
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;
  const std::string fifo = folder.PathOf("joystick"), emulator_log = folder.PathOf("emulator.log");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto emulator = Child::Start({"/bin/sh", "-c", "exec \"$0\" --display \"$1\" --joystick --image \"$2\" --log \"$3\" < \"$4\"",
                                VARNIX_EMULATOR_PATH, server.display(), kImage, emulator_log, fifo},
                               {}, folder.PathOf("emulator.out"), error);
  ASSERT_TRUE(emulator.has_value()) << error;
  const int joystick = open(fifo.c_str(), O_WRONLY);  // once the emulator has it open
  ASSERT_GE(joystick, 0);
  ASSERT_TRUE(WaitFor([&] { return test::FileText(emulator_log).find("locks") != std::string::npos; }));

  const std::string out = folder.PathOf("test.out");
  auto tester = Child::Start({VARNIX_PROGRAM_PATH, "--backend", "x11", "test"}, {{"DISPLAY", server.display()}}, out,
                             error);
  ASSERT_TRUE(tester.has_value()) << error;
  ASSERT_TRUE(WaitFor([&] { return test::FileText(out).find("listening") != std::string::npos; }))
      << test::FileText(out);
  const std::string lines = "press 1 6\nrelease 1 6\ntap 2 6\npress 1 7\n";
  ASSERT_EQ(write(joystick, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  const std::string xtest = "  [Virtual core XTEST keyboard]\n";
  const std::string expected = "press    Joy1 pin 6 (Button): Space" + xtest + "release  Joy1 pin 6 (Button): Space" +
                               xtest + "press    Joy2 pin 6 (Button 1): Right Control" + xtest +
                               "release  Joy2 pin 6 (Button 1): Right Control" + xtest;
  EXPECT_TRUE(WaitFor([&] { return test::FileText(out).find(expected) != std::string::npos; })) << test::FileText(out);
  ::kill(tester->pid(), SIGINT);
  EXPECT_EQ(tester->Wait(10s), 128 + SIGINT);
  EXPECT_EQ(test::FileText(out), "varnixcfg: read: done\n"
                                 "varnixcfg: test: listening; press the joystick's directions and buttons, Ctrl+C ends\n" +
                                     expected);
  close(joystick);
  EXPECT_TRUE(WaitFor([&] {
    return test::FileText(folder.PathOf("emulator.out")).find("Joy1 pin 7 gives no key") != std::string::npos;
  })) << "the supply pin is said to give no key";
}

}  // namespace
}  // namespace varnix
