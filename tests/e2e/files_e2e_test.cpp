// Configuration files with the real program against the emulator program on
// a private Xvfb: the command line's read, write and verify, and loading and
// saving in the window through a shortcut, the context menu and the file
// dialogs, as a user types them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <fstream>
#include <sstream>
#include <thread>

#include "emulators/cli/emulator_options.h"
#include "emulators/cli/state_file.h"
#include "harness/program_run.h"
#include "harness/program_session.h"
#include "support/emulator_log.h"
#include "support/test_folder.h"
#include "xvfb_server.h"

namespace varnix::e2e {
namespace {

using namespace std::chrono_literals;

// Port 1 "Custom" with letters, port 2 "Atari / Commodore C64" as its profile
// leaves it: a Read keeps it as it is.
constexpr const char* kImage = "0004050607080900021a1b1c1d1e0100";
// The same with port 1's pin 3 "e E" in place of "c C".
constexpr const char* kPin3Changed = "0004050807080900021a1b1c1d1e0100";

// Waits until the emulator has answered in its log past the first from
// characters: the wake-up is over and the image is crossing. On a busy
// machine a program may take seconds to get there.
bool WaitForAnswer(const std::function<std::string()>& log, std::size_t from = 0) {
  for (int i = 0; i < 3000; ++i) {
    if (log().find("press", from) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class FilesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    session_.emplace(VARNIX_PROGRAM_PATH, VARNIX_EMULATOR_PATH, dir_);
  }
  void TearDown() override {
    if (HasFailure() && session_) std::cerr << session_->Output() << "\n";
    session_.reset();
  }

  std::string PathOf(const char* name) const { return folder_.PathOf(name); }
  std::optional<Image> Stored() const { return ParseStateFile(test::FileText(dir_ / "state")); }
  void StartEmulator(const char* image) {
    std::string error;
    ASSERT_TRUE(session_->StartEmulator({"--image", image, "--state", PathOf("state")}, error)) << error;
  }

  // Runs the program's command line to its end; its exit status, and its
  // standard output and error in out and err.
  int Command(const std::vector<std::string>& args, std::string& out) {
    return RunToEnd(VARNIX_PROGRAM_PATH, args, {{"DISPLAY", session_->server().display()}},
                    PathOf(("command-" + std::to_string(++commands_) + ".out").c_str()), out);
  }

  // Presses Ctrl+key in the window and waits for the dialog of that title,
  // with the keyboard focus in it. With no window manager the window takes
  // the focus when clicked, which may take a moment.
  bool OpenDialog(const std::string& key, const std::string& title) {
    XDriver& x = session_->driver();
    for (int attempt = 0; attempt < 3; ++attempt) {
      session_->Click("GroupBox1");
      if (!x.WaitForFocus(kWindowTitle, 10s)) continue;
      x.Key(key, true);
      if (x.WaitForWindow(title, 10s)) return x.WaitForFocus(title, 10s);
    }
    return false;
  }

  // Types the path into the file name field of the dialog of that title and
  // presses Return until the dialog is gone. On a busy machine the dialog
  // takes the typing seconds behind the keys, and the field completes what
  // is typed: while its list of completions is up, a Return may only take
  // the completion, or open a folder and empty the field. So before each
  // Return the field is read back, and typed again unless it holds the path.
  bool EnterPath(const std::string& title, const std::string& path) {
    XDriver& x = session_->driver();
    x.Type(path);
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (x.CopyFocusedText(10s) != path) {
        x.Key("a", true);
        x.Type(path);
        if (x.CopyFocusedText(10s) != path) continue;
      }
      x.Key("Return");
      for (int i = 0; i < 100; ++i)
        if (!x.WaitForWindow(title, 50ms)) return true;
    }
    return false;
  }

  test::TestFolder folder_{"varnix-files-e2e"};
  const std::filesystem::path& dir_ = folder_.path();
  std::optional<ProgramSession> session_;
  int commands_ = 0;
};

TEST_F(FilesEndToEnd, TheCommandLineReadsWritesAndVerifiesAgainstTheEmulator) {
  std::string error, said;
  ASSERT_TRUE(session_->StartServer(error)) << error;
  StartEmulator(kImage);

  ASSERT_EQ(Command({"read", PathOf("game.toml")}, said), 0) << said;
  EXPECT_EQ(said, "varnixcfg: read: done\n");
  std::string text = test::FileText(PathOf("game.toml"));
  ASSERT_NE(text.find("pin3 = { key = \"c C\","), std::string::npos) << text;

  // The user edits the file: pin 3 of port 1 becomes "e E".
  const std::size_t line = text.find("pin3 = { key = \"c C\",");
  text.replace(line, text.find('\n', line) - line, "pin3 = \"e E\"");
  std::ofstream(PathOf("game.toml"), std::ios::binary) << text;
  ASSERT_EQ(Command({"write", PathOf("game.toml")}, said), 0) << said;
  EXPECT_EQ(said, "varnixcfg: write: done\nvarnixcfg: verify: done\n");
  EXPECT_EQ(Stored(), ParseImageHex(kPin3Changed));

  // Another adapter: the verify finds the first difference.
  StartEmulator(kImage);
  EXPECT_EQ(Command({"verify", PathOf("game.toml")}, said), 7) << said;
  EXPECT_EQ(said, "varnixcfg: verify: Joy1 pin 3 differs: the adapter has \"c C\" (0x06), the file \"e E\" (0x08)\n");
  EXPECT_EQ(session_->driver().ReadLocks(), Locks{});

  session_->StopEmulator();
  EXPECT_EQ(Command({"verify", PathOf("game.toml")}, said), 5) << said;
  EXPECT_EQ(said, "varnixcfg: verify: VARNIX not connected: no adapter answered\n"
                  "varnixcfg: Plug the adapter in (on Linux, run \"sudo varnixcfg --setup\" once to reach it), or start "
                  "varnix-emulator to try without one.\n");
}

// The adapters the hand-shake allows, through the X11 backend and the X11
// emulator: a read, then a write of what was read with its verify, each
// done with the right data, all locks off after each, and the host's
// strobes exactly those of the transfers (the wake's, the command's, one
// per image pair, a write's closing pair): none raised after the last.
TEST_F(FilesEndToEnd, TheCommandLineIsRightWithEachAdapterTheHandshakeAllows) {
  std::string error, said;
  ASSERT_TRUE(session_->StartServer(error)) << error;
  const std::vector<std::vector<std::string>> variants = {
      {"--end-ack", "3"},
      {"--end-ack", "10", "--end-ack-blind"},
      {"--jitter", "40", "--seed", "7", "--caps-first", "--press-gap", "20"},
      {"--end-ack", "0", "--late-pair", "63:900", "--delay", "5"},
  };
  for (const auto& variant : variants) {
    std::string name;
    for (const std::string& word : variant) name += word + " ";
    SCOPED_TRACE(name);
    std::vector<std::string> options = {"--image", kImage, "--state", PathOf("state")};
    options.insert(options.end(), variant.begin(), variant.end());
    ASSERT_TRUE(session_->StartEmulator(options, error)) << error;
    ASSERT_EQ(Command({"read", PathOf("game.toml")}, said), 0) << said << session_->Output();
    EXPECT_EQ(said, "varnixcfg: read: done\n");
    EXPECT_EQ(session_->driver().ReadLocks(), Locks{});
    EXPECT_EQ(test::HostStrobes(session_->EmulatorLog()), test::kReadStrobes);

    std::filesystem::remove(PathOf("state"));
    options[1] = "00000000000000000000000000000000";
    ASSERT_TRUE(session_->StartEmulator(options, error)) << error;
    ASSERT_EQ(Command({"write", PathOf("game.toml")}, said), 0) << said << session_->Output();
    EXPECT_EQ(said, "varnixcfg: write: done\nvarnixcfg: verify: done\n");
    EXPECT_EQ(Stored(), ParseImageHex(kImage));
    EXPECT_EQ(session_->driver().ReadLocks(), Locks{});
    EXPECT_EQ(test::HostStrobes(session_->EmulatorLog()), test::kWriteStrobes + test::kReadStrobes);
  }
}

TEST_F(FilesEndToEnd, ASignalEndsACommandWithTheLocksOffAndNothingWritten) {
  std::string error;
  ASSERT_TRUE(session_->StartServer(error)) << error;
  ASSERT_TRUE(session_->StartEmulator({"--image", kImage, "--delay", "20"}, error)) << error;
  const std::string log = PathOf("read.out");
  auto read = Child::Start({VARNIX_PROGRAM_PATH, "read", PathOf("game.toml")},
                           {{"DISPLAY", session_->server().display()}}, log, error);
  ASSERT_TRUE(read.has_value()) << error;
  ASSERT_TRUE(WaitForAnswer([&] { return session_->EmulatorLog(); })) << session_->EmulatorLog();
  ::kill(read->pid(), SIGTERM);
  const std::optional<int> status = read->Wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 128 + SIGTERM);
  EXPECT_EQ(test::FileText(log), "varnixcfg: read: stopped\n");
  EXPECT_FALSE(std::filesystem::exists(PathOf("game.toml")));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(session_->driver().ReadLocks(), Locks{});
}

TEST_F(FilesEndToEnd, TheWindowLoadsAndSavesThroughItsShortcutMenuAndDialogs) {
  std::string error, said;
  ASSERT_TRUE(session_->Start(error)) << error;
  StartEmulator(kPin3Changed);
  ASSERT_EQ(Command({"read", PathOf("adapter.toml")}, said), 0) << said;

  // Ctrl+O, the file's path typed into the dialog: the window holds the
  // adapter's configuration, so a Verify turns green.
  XDriver& x = session_->driver();
  ASSERT_TRUE(OpenDialog("o", "Open configuration")) << "no open dialog";
  ASSERT_TRUE(EnterPath("Open configuration", PathOf("adapter.toml")));
  // Under load the click can come while the window is still taking the
  // focus back from the dialog, and be lost; a click on the button while
  // the Verify runs does nothing.
  Ending verify;
  for (int attempt = 0; attempt < 3 && !verify.ended; ++attempt)
    verify = session_->RunTransaction("ButtonVerify", "GaugeVerify", 10s);
  ASSERT_TRUE(verify.ended);
  EXPECT_EQ(verify.look.color, kGreen);
  // The menu's items are disabled until the ending's wait is over.
  ASSERT_TRUE(session_->WaitUntilIdle(10s));

  // The window's context menu, its second item: the file saved holds the
  // same configuration.
  bool menu_opened = false;
  for (int attempt = 0; attempt < 3 && !menu_opened; ++attempt) {
    const Point group = session_->ControlOrigin("GroupBox1");
    x.Click({group.x + 4, group.y + 100}, 3);
    // Keys sent before the menu shows would reach the window's lists.
    if (!x.WaitForPopup(10s)) continue;
    x.Key("Down");
    x.Key("Down");
    x.Key("Return");
    menu_opened = x.WaitForWindow("Save configuration", 10s) && x.WaitForFocus("Save configuration", 10s);
  }
  ASSERT_TRUE(menu_opened) << "no save dialog from the context menu";
  ASSERT_TRUE(EnterPath("Save configuration", PathOf("saved")));  // the dialog adds the extension
  for (int i = 0; i < 50 && !std::filesystem::exists(PathOf("saved.toml")); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(test::FileText(PathOf("saved.toml")), test::FileText(PathOf("adapter.toml")));
}

// The X display going away in the middle of a command (the server killed
// once the wake-up is over and the image is crossing): the command ends as
// "display lost" with its own status, saves nothing, replaces no file, and a
// Verify of the adapter's own configuration claims no difference. The test
// keeps no connection of its own to that server, so that only the program
// and the emulator lose it.
TEST(LostDisplay, ACommandEndsAsDisplayLostAndNothingIsSavedOrClaimed) {
  test::TestFolder folder{"varnix-lost-display"};
  const std::string file = folder.PathOf("game.toml");
  struct Case {
    const char* command;
  };
  for (const Case& c : {Case{"read"}, Case{"verify"}}) {
    SCOPED_TRACE(c.command);
    x11test::XvfbServer server;
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    const std::map<std::string, std::string> env = {{"DISPLAY", server.display()}};
    const std::string emulator_log = folder.PathOf(std::string(c.command) + "-emulator.log");
    auto emulator = Child::Start({VARNIX_EMULATOR_PATH, "--display", server.display(), "--log", emulator_log,
                                  "--image", kImage, "--delay", "20"},
                                 {}, folder.PathOf("emulator.out"), error);
    ASSERT_TRUE(emulator.has_value()) << error;
    for (int i = 0; i < 3000 && test::FileText(emulator_log).find("locks") == std::string::npos; ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_NE(test::FileText(emulator_log).find("locks"), std::string::npos) << "the emulator did not start";
    // The file as the adapter holds it, made by a read before the loss.
    if (std::string(c.command) == "read") {
      std::ofstream(file, std::ios::binary) << "kept as it was\n";
    } else {
      auto read = Child::Start({VARNIX_PROGRAM_PATH, "--backend", "x11", "read", file}, env,
                               folder.PathOf("first-read.out"), error);
      ASSERT_TRUE(read.has_value()) << error;
      ASSERT_EQ(read->Wait(30s), 0) << test::FileText(folder.PathOf("first-read.out"));
    }
    const std::string before = test::FileText(file);
    const std::size_t before_log = test::FileText(emulator_log).size();
    const std::string out = folder.PathOf(std::string(c.command) + ".out");
    auto run = Child::Start({VARNIX_PROGRAM_PATH, "--backend", "x11", c.command, file}, env, out, error);
    ASSERT_TRUE(run.has_value()) << error;
    // For the verify, past the first read's answers.
    ASSERT_TRUE(WaitForAnswer([&] { return test::FileText(emulator_log); }, before_log))
        << "the emulator did not answer";
    server.Kill();
    const std::optional<int> status = run->Wait(10s);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(*status, 11) << test::FileText(out);
    EXPECT_EQ(test::FileText(out), "varnixcfg: " + std::string(c.command) +
                                       ": display lost: lost the connection to display " + server.display() +
                                       "\nvarnixcfg: The connection to the display is gone: start varnixcfg again.\n");
    EXPECT_EQ(test::FileText(file), before);
  }
}

}  // namespace
}  // namespace varnix::e2e
