// The X11 backend on Xwayland, the X server of a Wayland desktop, for real:
// Debian's Xwayland as a client of headless sway (see sway_session.h), its
// seat with no keyboard and no pointer. Start-up must tell it from a real X
// server (Xvfb is told apart in the start-up tests), and the real varnixcfg,
// run as the unprivileged user who has no input device, refuses it with the
// set-up explanation: on the command line with --backend x11, and in the
// message box when started with no arguments. Skipped where sway or Xwayland
// is missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "link/x11/xwayland_check.h"
#include "startup/access_advice.h"
#include "sway_session.h"
#include "xvfb_server.h"

namespace varnix::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCaption = "VARNIX configuration settings";

class OnXwayland : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string skip = sway_.Prepare({"Xwayland", "xhost"}, {"-x", VARNIX_PROGRAM_PATH});
    if (!skip.empty()) GTEST_SKIP() << skip << " (Debian: xwayland, x11-xserver-utils)";
    const std::string wayland = sway_.StartSway();
    ASSERT_FALSE(wayland.empty()) << "sway did not start";
    x11test::XvfbServer::Options xwayland;
    xwayland.command = sway_.AsUser({"Xwayland"}, {"WAYLAND_DISPLAY=" + wayland});
    std::string error;
    ASSERT_TRUE(xwayland_.Start(error, xwayland)) << error;
    // Xwayland lets in only the user it runs as: the tests' own probe and
    // driver need the root user let in too.
    if (sway_.root()) {
      ASSERT_EQ(sway_.Run(sway_.AsUser({"xhost", "+si:localuser:root"}, {"DISPLAY=" + display()}), "xhost.out"), 0)
          << sway_.Log("xhost.out");
    }
  }
  void TearDown() override {
    if (HasFailure())
      for (const char* log : {"sway.out", "program.out"}) std::cerr << "--- " << log << ":\n" << sway_.Log(log);
  }

  const std::string& display() const { return xwayland_.display(); }
  // The real program as the unprivileged user on the Xwayland display, with
  // no Wayland display named: what an X client of the desktop sees.
  std::vector<std::string> Program(std::vector<std::string> args) const {
    std::string asan = "verify_asan_link_order=0";
    if (const char* more = std::getenv("ASAN_OPTIONS")) asan = std::string(more) + ":" + asan;
    args.insert(args.begin(), VARNIX_PROGRAM_PATH);
    return sway_.AsUser(args, {"DISPLAY=" + display(), "ASAN_OPTIONS=" + asan});
  }

  SwaySession sway_;
  x11test::XvfbServer xwayland_;  // declared last: it ends before sway
};

TEST_F(OnXwayland, TheProbeSaysXwayland) { EXPECT_EQ(ProbeXServer(display().c_str()), XServerKind::Xwayland); }

TEST_F(OnXwayland, TheX11BackendIsRefusedOnTheCommandLineWithTheExplanation) {
  EXPECT_EQ(sway_.Run(Program({"--backend", "x11", "read"}), "program.out"), 4);
  const std::string said = sway_.Log("program.out");
  EXPECT_EQ(said.rfind("varnixcfg: " + XwaylandAdvice(), 0), 0u) << said;
  EXPECT_NE(said.find(kSetupCommand), std::string::npos) << said;
}

TEST_F(OnXwayland, WithNoArgumentsTheSetUpIsExplainedInABoxAndOnStderr) {
  Child& program = sway_.Start(Program({}), "program.out");
  XDriver user(display());
  ASSERT_TRUE(user.ok());
  ASSERT_TRUE(user.WaitForWindow(kCaption, 20s)) << "no message box on the Xwayland display";
  const std::string said = sway_.Log("program.out");
  EXPECT_EQ(said.rfind("varnixcfg: " + XwaylandAdvice(), 0), 0u) << said;
  EXPECT_NE(said.find(kSetupCommand), std::string::npos) << said;
  EXPECT_TRUE(program.running());  // the box waits for the user
  user.CloseWindow(kCaption);
  EXPECT_EQ(program.Wait(10s), 1);
}

}  // namespace
}  // namespace varnix::e2e
