// The window on a Wayland compositor with no X display at all: Debian's sway,
// headless, run as an unprivileged user with a runtime directory of its own;
// the real varnixcfg on it through its device backend, against a simulated
// input device (the preloaded shim) with the emulated adapter behind it. With
// no input devices the seat has no keyboard, so a virtual one (wtype) moves
// the focus to Read and presses it; grim takes the screen, and the Read's
// gauge must turn green. Skipped where sway, grim or wtype are missing.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "harness/e2e_harness.h"

namespace varnix::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kImage = "0004050607080900021A1B1C1D1E0100";

std::string Which(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path p = fs::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return {};
}

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class WindowOnSway : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"sway", "grim", "wtype", "swaymsg", "env", "test"})
      if (Which(tool).empty()) GTEST_SKIP() << tool << " is not installed (Debian: sway, grim, wtype)";
    root_ = ::geteuid() == 0;
    if (root_ && Which("setpriv").empty()) GTEST_SKIP() << "setpriv is needed to leave root";
    dir_ = fs::temp_directory_path() / ("varnix-sway-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_, fs::perms::all);
    if (root_) {
      const passwd* nobody = ::getpwnam("nobody");
      ASSERT_NE(nobody, nullptr);
      ASSERT_EQ(::chown((dir_ / "run").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    std::ofstream(dir_ / "config") << "output HEADLESS-1 resolution 900x700\nxwayland disable\n";
    // The unprivileged user must reach the build tree (a checkout under
    // /root, for one, it cannot).
    if (Run(AsUser({"test", "-x", VARNIX_PROGRAM_PATH, "-a", "-r", VARNIX_INPUT_SHIM_PATH}, {}), "access.out") != 0)
      GTEST_SKIP() << "the unprivileged user cannot reach " << VARNIX_PROGRAM_PATH;
    fs::permissions(dir_ / "config", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  void TearDown() override {
    if (HasFailure())
      for (const char* log : {"sway.out", "program.out"}) std::cerr << "--- " << log << ":\n" << Slurp(dir_ / log);
    children_.clear();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // A command as the unprivileged user, with only the given environment.
  std::vector<std::string> AsUser(std::vector<std::string> command, const std::vector<std::string>& env) const {
    std::vector<std::string> argv;
    if (root_) argv = {Which("setpriv"), "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    argv.push_back(Which("env"));
    argv.push_back("-i");
    argv.push_back("HOME=" + dir_.string());
    argv.push_back("XDG_RUNTIME_DIR=" + (dir_ / "run").string());
    argv.push_back("PATH=/usr/bin:/bin");
    argv.insert(argv.end(), env.begin(), env.end());
    command[0] = command[0].find('/') == std::string::npos ? Which(command[0]) : command[0];
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
  }
  Child& Start(const std::vector<std::string>& argv, const std::string& log) {
    std::string error;
    auto child = Child::Start(argv, {}, (dir_ / log).string(), error);
    EXPECT_TRUE(child.has_value()) << error;
    children_.push_back(std::move(*child));
    return children_.back();
  }
  int Run(const std::vector<std::string>& argv, const std::string& log) {
    std::string error;
    auto child = Child::Start(argv, {}, (dir_ / log).string(), error);
    if (!child) return -1;
    return child->Wait(20s).value_or(-1);
  }
  // sway's own socket for swaymsg.
  std::string IpcSocket() const {
    for (const auto& entry : fs::directory_iterator(dir_ / "run"))
      if (entry.path().filename().string().rfind("sway-ipc.", 0) == 0) return entry.path().string();
    return {};
  }
  // The compositor's socket, once it is there.
  std::string Socket() const {
    for (const auto& entry : fs::directory_iterator(dir_ / "run")) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("wayland-", 0) == 0 && name.find(".lock") == std::string::npos) return name;
    }
    return {};
  }
  // Pixels of the screen in the gauge's green.
  long GreenPixels(const std::string& wayland) {
    const fs::path shot = dir_ / "screen.png";
    fs::remove(shot);
    if (Run(AsUser({"grim", shot.string()}, {"WAYLAND_DISPLAY=" + wayland}), "grim.out") != 0) return -1;
    QImage image(QString::fromStdString(shot.string()));
    long n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixel(x, y) == qRgb(0, 128, 0)) ++n;
    return n;
  }

  // Starts sway; the name of its Wayland socket, empty when it did not come up.
  std::string StartSway() {
    Start(AsUser({"sway", "-c", (dir_ / "config").string()},
                 {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"}),
          "sway.out");
    std::string wayland;
    for (int i = 0; i < 100 && wayland.empty(); ++i) {
      std::this_thread::sleep_for(100ms);
      wayland = Socket();
    }
    return wayland;
  }
  // The program on it, through the shim; deny: the adapter's node root-only.
  void StartProgram(const std::string& wayland, bool deny) {
    std::string asan = "verify_asan_link_order=0";
    if (const char* more = std::getenv("ASAN_OPTIONS")) asan = std::string(more) + ":" + asan;
    Start(AsUser({VARNIX_PROGRAM_PATH},
                 {"WAYLAND_DISPLAY=" + wayland, "QT_QPA_PLATFORM=wayland", "LD_PRELOAD=" VARNIX_INPUT_SHIM_PATH,
                  "ASAN_OPTIONS=" + asan, std::string("VARNIX_SHIM_IMAGE=") + kImage,
                  "VARNIX_SHIM_STATE=" + (dir_ / "state").string(), deny ? "VARNIX_SHIM_DENY=1" : "VARNIX_SHIM_DENY=0"}),
          "program.out");
  }
  // Whether sway lists a window of that title within a few seconds.
  bool WindowShown(const std::string& wayland, const std::string& title) {
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(100ms);
      Run(AsUser({"swaymsg", "-t", "get_tree"}, {"WAYLAND_DISPLAY=" + wayland, "SWAYSOCK=" + IpcSocket()}), "tree.out");
      if (Slurp(dir_ / "tree.out").find(title) != std::string::npos) return true;
    }
    return false;
  }

  bool root_ = false;
  fs::path dir_;
  std::vector<Child> children_;
};

TEST_F(WindowOnSway, AReadThroughTheDeviceBackendTurnsGreenWithNoXDisplay) {
  const std::string wayland = StartSway();
  ASSERT_FALSE(wayland.empty()) << "sway did not start";
  StartProgram(wayland, false);
  ASSERT_TRUE(WindowShown(wayland, "VARNIX configuration settings")) << Slurp(dir_ / "tree.out");
  EXPECT_EQ(GreenPixels(wayland), 0);

  // A virtual keyboard: two steps on (the focus starts on Read), two back,
  // and Space. Its pauses let the window take the new keyboard first.
  ASSERT_EQ(Run(AsUser({"wtype", "-s", "1000", "-k", "Tab", "-s", "200", "-k", "Tab", "-s", "200", "-M", "shift",
                        "-k", "Tab", "-s", "200", "-k", "Tab", "-m", "shift", "-s", "200", "-k", "space", "-s", "200"},
                       {"WAYLAND_DISPLAY=" + wayland}),
                "wtype.out"),
            0)
      << Slurp(dir_ / "wtype.out");
  long green = 0;
  for (int i = 0; i < 20 && green < 5000; ++i) {
    std::this_thread::sleep_for(500ms);
    green = GreenPixels(wayland);
  }
  EXPECT_GE(green, 5000) << "the Read's gauge did not turn green";
}

TEST_F(WindowOnSway, WithoutAccessTheMessageShowsInABoxOnWaylandAndOnStderr) {
  const std::string wayland = StartSway();
  ASSERT_FALSE(wayland.empty()) << "sway did not start";
  StartProgram(wayland, true);
  ASSERT_TRUE(WindowShown(wayland, "VARNIX configuration settings")) << Slurp(dir_ / "tree.out");
  const std::string said = Slurp(dir_ / "program.out");
  EXPECT_NE(said.find("/dev/input/event3"), std::string::npos) << said;
  EXPECT_NE(said.find("sudo varnixcfg --setup"), std::string::npos) << said;
  EXPECT_TRUE(children_.back().running());  // the box waits for the user
}

}  // namespace
}  // namespace varnix::e2e
