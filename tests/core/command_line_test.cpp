// The command line: its options, and each command against the emulated
// adapter on the virtual clock, judged by the exit code, what it printed and
// what the adapter holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/console_form.h"
#include "cli/exit_codes.h"
#include "cli/run_command.h"
#include "config/config_file.h"
#include "support/adapter_rig.h"
#include "support/test_folder.h"

namespace varnix::cli {
namespace {

using test::MakeImage;

// A stream whose text a test reads back.
class Capture {
 public:
  Capture() : file_(std::tmpfile()) {}
  ~Capture() { std::fclose(file_); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::FILE* get() const { return file_; }
  std::string Text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) text.append(buffer, n);
    return text;
  }

 private:
  std::FILE* file_;
};

TEST(CommandLine, ParsesCommandsAndOptionsAndRefusesWhatItDoesNotKnow) {
  struct Case {
    std::vector<std::string> args;
    bool run;
    int exit_code;
    Command command;
    std::string file;
    bool verify = true;
    std::string backend = "";
    std::string err = "";  // the start of what it says on the error stream
  };
  const Case cases[] = {
      {{}, true, 0, Command::Window, ""},
      {{"read"}, true, 0, Command::Read, ""},
      {{"read", "out.toml"}, true, 0, Command::Read, "out.toml"},
      {{"write", "a.toml"}, true, 0, Command::Write, "a.toml"},
      {{"write", "--no-verify", "a.toml"}, true, 0, Command::Write, "a.toml", false},
      {{"verify", "/configs/game.toml"}, true, 0, Command::Verify, "/configs/game.toml"},  // on Windows too
      {{"--backend", "x11", "verify", "a.toml"}, true, 0, Command::Verify, "a.toml", true, "x11"},
      {{"--device", "/dev/input/event7", "read"}, true, 0, Command::Read, "", true, "device"},
      {{"--backend=x11"}, true, 0, Command::Window, "", true, "x11"},
      {{"--help"}, false, 0, Command::Window, ""},
      {{"--version"}, false, 0, Command::Window, ""},
      {{"write"}, false, kExitUsage, Command::Window, "", true, "", "varnixcfg: FILE is required"},
      {{"verify", "a", "b"}, false, kExitUsage, Command::Window, "", true, "", "varnixcfg: "},
      {{"frob"}, false, kExitUsage, Command::Window, "", true, "", "varnixcfg: The following argument was not expected: frob"},
      {{"--frob", "read"}, false, kExitUsage, Command::Window, "", true, "", "varnixcfg: "},
      {{"--backend", "wayland"}, false, kExitUsage, Command::Window, "", true, "", "varnixcfg: --backend: wayland not in"},
      {{"--backend"}, false, kExitUsage, Command::Window, "", true, "", "varnixcfg: "},
      {{"--setup"}, true, 0, Command::Setup, ""},
      {{"--setup", "--device", "/dev/input/event7"}, true, 0, Command::Setup, "", true, "device"},
      {{"--setup", "read"}, false, kExitUsage, Command::Window, "", true, "", "varnixcfg: --setup runs on its own"},
      {{"/help"}, false, kExitUsage, Command::Window, "", true, "", "varnixcfg: The following argument was not expected: /help"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    std::vector<std::string> args{"varnixcfg"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Capture out, err;
    const ParseOutcome o = ParseCommandLine(args, {"x11", "device"}, out.get(), err.get());
    EXPECT_EQ(o.run, c.run);
    EXPECT_EQ(o.exit_code, c.exit_code);
    if (c.run) {
      EXPECT_EQ(o.line.command, c.command);
      EXPECT_EQ(o.line.file, c.file);
      EXPECT_EQ(o.line.verify_after_write, c.verify);
      EXPECT_EQ(o.line.backend, c.backend);
    }
    if (c.exit_code == kExitUsage) {
      EXPECT_EQ(err.Text().substr(0, c.err.size()), c.err) << err.Text();
      EXPECT_NE(err.Text().find("Try 'varnixcfg --help'"), std::string::npos);
      EXPECT_EQ(out.Text(), "");
    } else {
      EXPECT_EQ(err.Text(), "");
    }
  }
  Capture out, err;
  ParseCommandLine({"varnixcfg", "--help"}, {"x11"}, out.get(), err.get());
  EXPECT_NE(out.Text().find(" 7  verify: the adapter holds another configuration"), std::string::npos);
  EXPECT_EQ(out.Text().find("--setup"), std::string::npos);  // only where the device backend is
  Capture version;
  ParseCommandLine({"varnixcfg", "--version"}, {"x11"}, version.get(), err.get());
  EXPECT_EQ(version.Text().rfind("varnixcfg ", 0), 0u);
}

// On a terminal the bar redraws in place and is wiped with blanks, with no
// escape sequence that a console might print as text; elsewhere it is silent.
TEST(ProgressBar, RedrawsInPlaceAndWipesItselfOnATerminalOnly) {
  Capture terminal, log;
  for (auto* capture : {&terminal, &log}) {
    ProgressBar bar(capture->get(), capture == &terminal);
    bar.Start("Reading");
    bar.Show(50);
    bar.Finish();
  }
  EXPECT_EQ(log.Text(), "");
  const std::string text = terminal.Text();
  const std::string half = "\rReading  [####################....................]  50 %";
  EXPECT_NE(text.find(half), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - half.size() - 1), "\r" + std::string(half.size() - 1, ' ') + "\r");
  EXPECT_EQ(text.find('\033'), std::string::npos);
}

// Port 1 Amstrad CPC, port 2 MSX with pin 5 on, keys throughout.
const Image kImage = MakeImage({0x01, 0x52, 0x51, 0x50, 0x4F, 0x2C, 0x28, 0x00,
                                0x83, 0x1A, 0x16, 0x04, 0x07, 0xE0, 0xE2, 0x01});

// One run of the command line against rig's adapter: what it printed.
struct Session {
  int Invoke(test::Rig& rig, std::vector<std::string> args, const StopRequest* stop = nullptr) {
    args.insert(args.begin(), "varnixcfg");
    const ParseOutcome parsed = ParseCommandLine(args, {}, out.get(), err.get());
    EXPECT_TRUE(parsed.run);
    return RunCommand(parsed.line, rig.keyboard, rig.keyboard, {out.get(), err.get(), false}, stop);
  }
  std::string Out() const { return out.Text(); }
  std::string Err() const { return err.Text(); }
  Capture out, err;
};

// The text a read of image gives.
std::string FileOf(const Image& image) {
  test::Rig rig({.image = image});
  Session reader;
  EXPECT_EQ(reader.Invoke(rig, {"read"}), kExitOk);
  return reader.Out();
}

// A folder of its own for each test's files.
class Commands : public ::testing::Test, public Session {
 protected:
  std::string PathOf(const std::string& name) const { return folder_.PathOf(name); }
  std::string Put(const std::string& name, const std::string& text) const {
    std::ofstream(PathOf(name), std::ios::binary) << text;
    return PathOf(name);
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  test::TestFolder folder_{"varnix-cli"};
  const std::filesystem::path& dir_ = folder_.path();
};

TEST_F(Commands, ReadPrintsTheAdaptersConfigurationOrWritesItToAFile) {
  test::Rig rig({.image = kImage});
  EXPECT_EQ(Invoke(rig, {"read"}), kExitOk);
  EXPECT_EQ(Err(), "varnixcfg: read: done\n");
  EXPECT_NE(Out().find("[Joy1]\ntype = \"Amstrad CPC\"\npin1 = { key = \"Up Arrow\",      usage = 0x52 }\n"),
            std::string::npos) << Out();

  test::Rig again({.image = kImage});
  EXPECT_EQ(Invoke(again, {"read", PathOf("game.toml")}), kExitOk);
  EXPECT_EQ(Slurp(PathOf("game.toml")), Out());
  EXPECT_TRUE(again.AllLocksOff());
}

TEST_F(Commands, WriteSendsTheFileAndVerifiesIt) {
  const std::string file = Put("game.toml", FileOf(kImage));
  test::Rig rig({.image = {}, .answer_delay_ms = 5});
  EXPECT_EQ(Invoke(rig, {"write", file}), kExitOk);
  EXPECT_EQ(rig.adapter().image(), kImage);
  EXPECT_EQ(Err(), "varnixcfg: write: done\nvarnixcfg: verify: done\n");
  EXPECT_TRUE(rig.AllLocksOff());
}

TEST_F(Commands, WriteWithoutVerifyOnlyWrites) {
  const std::string file = Put("game.toml", FileOf(kImage));
  test::Rig rig(AdapterConfig{});
  EXPECT_EQ(Invoke(rig, {"write", "--no-verify", file}), kExitOk);
  EXPECT_EQ(rig.adapter().image(), kImage);
  EXPECT_EQ(Err(), "varnixcfg: write: done\n");
}

TEST_F(Commands, VerifySaysWhereTheFirstDifferenceIs) {
  const std::string file = Put("game.toml", FileOf(kImage));
  struct Case {
    int byte, value;
    std::string says;
  };
  const Case cases[] = {
      {0, 0x00, "varnixcfg: verify: Joy1 type differs: the adapter has \"Custom\" with pin 5 \"not used\", the file "
                "\"Amstrad CPC\" with pin 5 \"not used\"\n"},
      {3, 0x06, "varnixcfg: verify: Joy1 pin 3 differs: the adapter has \"c C\" (0x06), the file \"Left Arrow\" (0x50)\n"},
      {15, 0x00, "varnixcfg: verify: Joy2 pin 9 differs: the adapter has \"not used\" (0x00), the file \"GND\" (0x01)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byte);
    Image other = kImage;
    other[static_cast<std::size_t>(c.byte)] = static_cast<std::uint8_t>(c.value);
    test::Rig rig({.image = other});
    Session run;
    EXPECT_EQ(run.Invoke(rig, {"verify", file}), kExitMismatch);
    EXPECT_EQ(run.Err(), c.says);
    EXPECT_TRUE(rig.AllLocksOff());
  }
  test::Rig same({.image = kImage});
  EXPECT_EQ(Invoke(same, {"verify", file}), kExitOk);
}

TEST_F(Commands, EachEndingHasItsExitCode) {
  const std::string good = Put("good.toml", FileOf(kImage));
  const std::string partial = Put("partial.toml", "format = \"varnixcfg configuration\"\nversion = 1\n"
                                                  "[Joy1]\ntype = \"Custom\"\n[Joy2]\n");
  const std::string bad = Put("bad.toml", "format = \"varnixcfg configuration\"\nversion = 1\n[Joy1]\npin2 = \"Hyper\"\n[Joy2]\n");
  struct Case {
    std::vector<std::string> args;
    AdapterConfig adapter;
    bool refuse;  // another program holds the keys
    int code;
    std::string says;
  };
  const Case cases[] = {
      {{"read"}, {.absent = true}, false, kExitNotConnected, "varnixcfg: read: VARNIX not connected: no adapter answered\n"},
      {{"write", good}, {.absent = true}, false, kExitNotConnected, "varnixcfg: write: VARNIX not connected"},
      {{"verify", good}, {.image = kImage, .stop_after_pairs = 20}, false, kExitNotResponding, "varnixcfg: verify: VARNIX not responding"},
      {{"write", good}, {.image = kImage, .stop_after_pairs = 20}, false, kExitNotResponding, "varnixcfg: write: VARNIX not responding"},
      {{"write", partial}, {.image = kImage}, false, kExitIncomplete, "varnixcfg: " + partial + ": Joy1 pin 1 has no choice: configuration incomplete\n"},
      {{"verify", partial}, {.image = kImage}, false, kExitIncomplete, "varnixcfg: " + partial + ": Joy1 pin 1 has no choice"},
      {{"write", bad}, {.image = kImage}, false, kExitBadFile, "varnixcfg: " + bad + ": line 4: unknown key \"Hyper\" for Joy1 pin 2\n"},
      {{"verify", PathOf("missing.toml")}, {.image = kImage}, false, kExitBadFile, "varnixcfg: " + PathOf("missing.toml") + ": no such file\n"},
      {{"write", dir_.string()}, {.image = kImage}, false, kExitBadFile, "varnixcfg: " + dir_.string() + ": not a regular file\n"},
      {{"read", (dir_ / "no-such-folder" / "out.toml").string()}, {.image = kImage}, false, kExitBadFile,
       "varnixcfg: read: done\nvarnixcfg: " + (dir_ / "no-such-folder" / "out.toml").string() + ": cannot save: "},
      {{"read"}, {.image = kImage}, true, kExitBusy, "varnixcfg: read: another transfer is running"},
      {{"write", good}, {.image = kImage}, true, kExitBusy, "varnixcfg: write: another transfer is running"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.says);
    test::Rig rig(c.adapter);
    rig.keyboard.RefuseConversations(c.refuse);
    Session run;
    EXPECT_EQ(run.Invoke(rig, c.args), c.code);
    EXPECT_EQ(run.Err().substr(0, c.says.size()), c.says) << run.Err();
    EXPECT_EQ(run.Out(), "");
    EXPECT_TRUE(rig.AllLocksOff());
    if (c.args[0] != "read" && (c.code == kExitBadFile || c.code == kExitIncomplete || c.code == kExitBusy)) {
      EXPECT_EQ(rig.adapter().pairs_handled(), 0u);  // nothing sent
    }
  }
}

// The keys failing mid-transfer: the failure's own status and words,
// nothing saved or printed, no file replaced, no difference claimed.
TEST_F(Commands, AFailureOfTheKeysHasItsOwnStatusAndSavesNothing) {
  const std::string good = Put("good.toml", FileOf(kImage));
  const std::string kept = "kept as it was\n";
  struct Case {
    std::vector<std::string> args;
    KeysFailure failure;
    bool keys_dead;
    int code;
    std::string says;
  };
  const KeysFailure display{KeysFault::DisplayLost, "lost the connection to display :91"};
  const KeysFailure device{KeysFault::DeviceLost, "read from /dev/input/event3: No such device"};
  const KeysFailure error{KeysFault::DeviceError, "write to /dev/input/event3: Input/output error"};
  const Case cases[] = {
      {{"read"}, display, true, kExitLost, "varnixcfg: read: display lost: lost the connection to display :91\n"},
      {{"read", PathOf("old.toml")}, display, true, kExitLost, "varnixcfg: read: display lost: lost the connection to display :91\n"},
      {{"verify", good}, display, true, kExitLost, "varnixcfg: verify: display lost: lost the connection to display :91\n"},
      {{"read", PathOf("old.toml")}, device, true, kExitLost, "varnixcfg: read: device lost: read from /dev/input/event3: No such device\n"},
      {{"write", good}, error, false, kExitDeviceError, "varnixcfg: write: device error: write to /dev/input/event3: Input/output error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    Put("old.toml", kept);
    test::Rig rig({.image = kImage, .answer_delay_ms = 5});
    rig.When([&] { return rig.adapter().pairs_handled() == 30; }, [&] { rig.keyboard.Fail(c.failure, c.keys_dead); });
    Session run;
    EXPECT_EQ(run.Invoke(rig, c.args), c.code);
    EXPECT_EQ(run.Err(), c.says);
    EXPECT_EQ(run.Out(), "");
    EXPECT_EQ(Slurp(PathOf("old.toml")), kept);
  }
}

TEST_F(Commands, AStopRequestEndsTheTransactionAndNothingFollowsIt) {
  const std::string file = Put("game.toml", FileOf(kImage));
  test::Rig rig({.image = {}, .answer_delay_ms = 5});
  StopRequest stop;
  rig.When([&] { return rig.adapter().pairs_handled() == 20; }, [&] { stop.Request(); });  // a signal
  EXPECT_EQ(Invoke(rig, {"write", file}, &stop), kExitFailure);
  EXPECT_EQ(Err(), "varnixcfg: write: stopped\n");  // and no verify
  EXPECT_EQ(rig.adapter().writes_completed(), 0u);
  EXPECT_TRUE(rig.AllLocksOff());
}

}  // namespace
}  // namespace varnix::cli
