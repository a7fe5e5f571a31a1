// The window on a Wayland compositor with no X display at all: Debian's sway,
// headless (see sway_session.h); the real varnixcfg on it through its device
// backend, against a simulated input device (the preloaded shim) with the
// emulated adapter behind it. With no input devices the seat has no
// keyboard, so a virtual one (wtype) moves the focus to Read and presses it;
// grim takes the screen, and the Read's gauge must turn green. Skipped where
// sway, grim or wtype are missing.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "sway_session.h"

namespace varnix::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kImage = "0004050607080900021A1B1C1D1E0100";

class WindowOnSway : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string skip =
        sway_.Prepare({"grim", "wtype"}, {"-x", VARNIX_PROGRAM_PATH, "-a", "-r", VARNIX_INPUT_SHIM_PATH});
    if (!skip.empty()) GTEST_SKIP() << skip;
  }
  void TearDown() override {
    if (HasFailure())
      for (const char* log : {"sway.out", "program.out"}) std::cerr << "--- " << log << ":\n" << sway_.Log(log);
  }

  // Pixels of the screen in the gauge's green.
  long GreenPixels(const std::string& wayland) {
    const fs::path shot = sway_.dir() / "screen.png";
    fs::remove(shot);
    if (sway_.Run(sway_.AsUser({"grim", shot.string()}, {"WAYLAND_DISPLAY=" + wayland}), "grim.out") != 0) return -1;
    QImage image(QString::fromStdString(shot.string()));
    long n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixel(x, y) == qRgb(0, 128, 0)) ++n;
    return n;
  }

  // The program on it, through the shim; deny: the adapter's node root-only.
  void StartProgram(const std::string& wayland, bool deny) {
    std::string asan = "verify_asan_link_order=0";
    if (const char* more = std::getenv("ASAN_OPTIONS")) asan = std::string(more) + ":" + asan;
    sway_.Start(sway_.AsUser({VARNIX_PROGRAM_PATH},
                             {"WAYLAND_DISPLAY=" + wayland, "QT_QPA_PLATFORM=wayland",
                              "LD_PRELOAD=" VARNIX_INPUT_SHIM_PATH, "ASAN_OPTIONS=" + asan,
                              std::string("VARNIX_SHIM_IMAGE=") + kImage,
                              "VARNIX_SHIM_STATE=" + (sway_.dir() / "state").string(),
                              deny ? "VARNIX_SHIM_DENY=1" : "VARNIX_SHIM_DENY=0"}),
                "program.out");
  }
  SwaySession sway_;
};

TEST_F(WindowOnSway, AReadThroughTheDeviceBackendTurnsGreenWithNoXDisplay) {
  const std::string wayland = sway_.StartSway();
  ASSERT_FALSE(wayland.empty()) << "sway did not start";
  StartProgram(wayland, false);
  ASSERT_TRUE(sway_.WindowShown(wayland, "VARNIX configuration settings")) << sway_.Log("tree.out");
  // The compositor finds the installed desktop entry (its name, its icon) by the window's app_id.
  EXPECT_NE(sway_.Log("tree.out").find(R"("app_id": "io.github.varnixcfg.varnixcfg")"), std::string::npos)
      << sway_.Log("tree.out");
  EXPECT_EQ(GreenPixels(wayland), 0);

  // A virtual keyboard: two steps on (the focus starts on Read), two back,
  // and Space. Its pauses let the window take the new keyboard first.
  ASSERT_EQ(sway_.Run(sway_.AsUser({"wtype", "-s", "1000", "-k", "Tab", "-s", "200", "-k", "Tab", "-s", "200", "-M",
                                    "shift", "-k", "Tab", "-s", "200", "-k", "Tab", "-m", "shift", "-s", "200", "-k",
                                    "space", "-s", "200"},
                                   {"WAYLAND_DISPLAY=" + wayland}),
                      "wtype.out"),
            0)
      << sway_.Log("wtype.out");
  // Up to half a minute: on a busy machine the keys, the Read and the
  // screenshots each take longer; a green gauge ends the wait at once.
  long green = 0;
  for (int i = 0; i < 60 && green < 5000; ++i) {
    std::this_thread::sleep_for(500ms);
    green = GreenPixels(wayland);
  }
  EXPECT_GE(green, 5000) << "the Read's gauge did not turn green";
}

TEST_F(WindowOnSway, WithoutAccessTheMessageShowsInABoxOnWaylandAndOnStderr) {
  const std::string wayland = sway_.StartSway();
  ASSERT_FALSE(wayland.empty()) << "sway did not start";
  StartProgram(wayland, true);
  ASSERT_TRUE(sway_.WindowShown(wayland, "VARNIX configuration settings")) << sway_.Log("tree.out");
  const std::string said = sway_.Log("program.out");
  EXPECT_NE(said.find("/dev/input/event3"), std::string::npos) << said;
  EXPECT_NE(said.find("sudo varnixcfg --setup"), std::string::npos) << said;
  EXPECT_TRUE(sway_.children().back().running());  // the box waits for the user
}

}  // namespace
}  // namespace varnix::e2e
