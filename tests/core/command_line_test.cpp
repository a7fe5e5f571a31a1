// The command line: its options, and each command against the emulated
// adapter on the virtual clock, judged by the exit code, what it printed and
// what the adapter holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/before_backend.h"
#include "cli/command_line.h"
#include "cli/console_form.h"
#include "cli/exit_codes.h"
#include "cli/run_command.h"
#include "config/configuration_toml.h"
#include "config/key_table.h"
#include "config/port_settings.h"
#include "form/memory_form.h"
#include "link/key_source.h"
#include "support/handed_keys.h"
#include "support/adapter_rig.h"
#include "support/test_folder.h"

namespace varnix::cli {
namespace {

using test::MakeImage;

// A stream whose text a test reads back.
class Capture {
 public:
  // tmpfile opens a stream for both writing and reading, and the file disappears when the
  // destructor closes it.
  Capture() : file_(std::tmpfile()) {}
  ~Capture() { std::fclose(file_); }
  // A copy would close the same stream a second time.
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::FILE* get() const { return file_; }
  // Reads back everything written so far. The flush and rewind are needed because C does not allow
  // a read straight after a write on one stream. Reading to the end leaves the position there, so
  // later output is appended and a later call returns the old text followed by the new.
  std::string Text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    char buffer[512];
    // A read of 0 bytes ends the loop. With 1300 bytes in the file the chunks are 512, 512 and
    // 276, and the next read gives 0.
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
    std::string err = "";  // what it says on the error stream, before the pointer to the help
    std::string help = "varnixcfg";  // the help that the pointer names
  };
  const Case cases[] = {
      {{}, true, 0, Command::Window, ""},
      {{"read"}, true, 0, Command::Read, ""},
      {{"read", "out.toml"}, true, 0, Command::Read, "out.toml"},
      {{"write", "a.toml"}, true, 0, Command::Write, "a.toml"},
      {{"write", "--no-verify", "a.toml"}, true, 0, Command::Write, "a.toml", false},
      {{"write", "a.toml", "--no-verify"}, true, 0, Command::Write, "a.toml", false},
      {{"verify", "/configs/game.toml"}, true, 0, Command::Verify, "/configs/game.toml"},  // on Windows too
      {{"verify", "--", "-dash.toml"}, true, 0, Command::Verify, "-dash.toml"},
      {{"keys"}, true, 0, Command::Keys, ""},
      // Options before or after the command, in either order.
      {{"--backend", "x11", "verify", "a.toml"}, true, 0, Command::Verify, "a.toml", true, "x11"},
      {{"verify", "--backend", "x11", "a.toml"}, true, 0, Command::Verify, "a.toml", true, "x11"},
      {{"verify", "a.toml", "--backend=x11"}, true, 0, Command::Verify, "a.toml", true, "x11"},
      {{"--device", "/dev/input/event7", "read"}, true, 0, Command::Read, "", true, "device"},
      {{"read", "--device", "/dev/input/event7"}, true, 0, Command::Read, "", true, "device"},
      {{"read", "--dev=/dev/input/event7", "--back", "device"}, true, 0, Command::Read, "", true, "device"},  // unique prefixes
      {{"write", "a.toml", "--no"}, true, 0, Command::Write, "a.toml", false},
      {{"--backend=x11"}, true, 0, Command::Window, "", true, "x11"},
      {{"--help"}, false, 0, Command::Window, ""},
      {{"-h"}, false, 0, Command::Window, ""},
      {{"--version"}, false, 0, Command::Window, ""},
      {{"-V"}, false, 0, Command::Window, ""},
      {{"write", "--help"}, false, 0, Command::Window, ""},
      {{"write"}, false, kExitUsage, Command::Window, "", true, "", "varnixcfg: write: FILE is missing", "varnixcfg write"},
      {{"write", ""}, false, kExitUsage, Command::Window, "", true, "", "varnixcfg: write: the FILE name is empty", "varnixcfg write"},
      {{"read", ""}, false, kExitUsage, Command::Window, "", true, "", "varnixcfg: read: the FILE name is empty", "varnixcfg read"},
      {{"verify", "-dash.toml"}, false, kExitUsage, Command::Window, "", true, "",
       "varnixcfg: unknown option '-dash.toml' (a FILE whose name begins with '-' goes after '--': varnixcfg verify "
       "-- -dash.toml)", "varnixcfg verify"},
      {{"verify", "a", "b"}, false, kExitUsage, Command::Window, "", true, "", "varnixcfg: unexpected argument 'b'", "varnixcfg verify"},
      {{"frob"}, false, kExitUsage, Command::Window, "", true, "", "varnixcfg: unknown command 'frob'"},
      // A slip of the keys: the nearest command.
      {{"raed"}, false, kExitUsage, Command::Window, "", true, "", "varnixcfg: unknown command 'raed' (did you mean 'read'?)"},
      {{"verfy", "game.toml"}, false, kExitUsage, Command::Window, "", true, "",
       "varnixcfg: unknown command 'verfy' (did you mean 'verify'?)"},
      {{"Wrte"}, false, kExitUsage, Command::Window, "", true, "", "varnixcfg: unknown command 'Wrte' (did you mean 'write'?)"},
      {{"kyes"}, false, kExitUsage, Command::Window, "", true, "", "varnixcfg: unknown command 'kyes' (did you mean 'keys'?)"},
      // A configuration file alone: the window, with the file open.
      {{"game.toml"}, true, 0, Command::Window, "game.toml"},
      {{"--backend", "x11", "Games/Moon.TOML"}, true, 0, Command::Window, "Games/Moon.TOML", true, "x11"},
      {{"game.toml", "more.toml"}, false, kExitUsage, Command::Window, "", true, "", "varnixcfg: unknown command 'more.toml'"},
      {{"--setup", "game.toml"}, false, kExitUsage, Command::Window, "", true, "", "varnixcfg: --setup runs on its own, without a file"},
      {{"--frob", "read"}, false, kExitUsage, Command::Window, "", true, "", "varnixcfg: unknown option '--frob'", "varnixcfg read"},
      {{"--backend", "wayland"}, false, kExitUsage, Command::Window, "", true, "", "varnixcfg: unknown backend 'wayland' (it is x11 or device)"},
      {{"--backend"}, false, kExitUsage, Command::Window, "", true, "", "varnixcfg: option '--backend' needs a value"},
      {{"read", "--device"}, false, kExitUsage, Command::Window, "", true, "", "varnixcfg: option '--device' needs a value"},
      {{"--device", "", "read"}, false, kExitUsage, Command::Window, "", true, "", "varnixcfg: --device: the device's name is empty", "varnixcfg read"},
      {{"--backend", "x11", "--device", "/dev/input/event7", "read"}, false, kExitUsage, Command::Window, "", true, "",
       "varnixcfg: --device names the adapter's input device, which --backend x11 does not use", "varnixcfg read"},
      {{"write", "--no-verify=false", "a.toml"}, false, kExitUsage, Command::Window, "", true, "",
       "varnixcfg: option '--no-verify' takes no value"},
      {{"--setup"}, true, 0, Command::Setup, ""},
      {{"--setup", "--device", "/dev/input/event7"}, true, 0, Command::Setup, "", true, "device"},
      {{"--setup", "read"}, false, kExitUsage, Command::Window, "", true, "", "varnixcfg: --setup runs on its own, without a command"},
      {{"/help"}, false, kExitUsage, Command::Window, "", true, "", "varnixcfg: unknown command '/help'"},
      {{"read", "--\x1b]0;title\x07"}, false, kExitUsage, Command::Window, "", true, "",
       "varnixcfg: unknown option '--\\x1b]0;title\\x07'", "varnixcfg read"},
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
      EXPECT_EQ(err.Text(), c.err + "\nTry '" + c.help + " --help' for more information.\n");
      EXPECT_EQ(out.Text(), "");
    } else {
      EXPECT_EQ(err.Text(), "");
    }
  }
}

// The help in the program's own words: a usage line per command, the
// options, where "--" goes, a command's own help, the exit statuses.
TEST(CommandLine, HelpHasAUsageLinePerCommandAndEachCommandItsOwn) {
  // The same err serves each parse in this test and is checked once at the end, so an error
  // message from any of them fails it.
  Capture out, err;
  // The backend names passed here reappear in the help as "auto, device or x11", so that text
  // follows the list and its order.
  ParseCommandLine({"varnixcfg", "--help"}, {"auto", "device", "x11"}, out.get(), err.get());
  const std::string help = out.Text();
  for (const char* line : {"Usage: varnixcfg [OPTION]...\n", "  or:  varnixcfg [OPTION]... read [FILE]\n",
                           "  or:  varnixcfg [OPTION]... write [--no-verify] FILE\n",
                           "  or:  varnixcfg [OPTION]... verify FILE\n", "  or:  varnixcfg keys\n",
                           "  or:  varnixcfg --setup [--device=PATH]\n", "'--' ends the options",
                           "varnixcfg verify -- -game.toml", "'varnixcfg COMMAND --help'", "  -V, --version",
                           "auto, device or x11", " 7  verify: the adapter holds another configuration"})
    EXPECT_NE(help.find(line), std::string::npos) << line << "\n" << help;
  // An empty backend list stands for a platform without a choice of backend, and the options that
  // depend on one must vanish from the help.
  Capture windows;
  ParseCommandLine({"varnixcfg", "--help"}, {}, windows.get(), err.get());
  for (const char* absent : {"--setup", "--backend", "--device"})
    EXPECT_EQ(windows.Text().find(absent), std::string::npos) << absent;  // only where they exist
  Capture write;
  ParseCommandLine({"varnixcfg", "write", "--help"}, {"x11"}, write.get(), err.get());
  // Searching backwards from position 0 can match just at the start, so a result of 0 means the
  // text begins with this usage line and the command's help does not open with the general one.
  EXPECT_EQ(write.Text().rfind("Usage: varnixcfg [OPTION]... write [--no-verify] FILE\n", 0), 0u) << write.Text();
  EXPECT_NE(write.Text().find("--no-verify     do not verify after writing"), std::string::npos);
  Capture version;
  ParseCommandLine({"varnixcfg", "-V"}, {"x11"}, version.get(), err.get());
  // The same test for a beginning leaves the version number after the name free to change.
  EXPECT_EQ(version.Text().rfind("varnixcfg ", 0), 0u);
  EXPECT_EQ(err.Text(), "");
}

// On a terminal the bar redraws in place and is wiped with blanks, with no
// escape sequence that a console might print as text; elsewhere it is silent.
TEST(ProgressBar, RedrawsInPlaceAndWipesItselfOnATerminalOnly) {
  // Both captures are ordinary files. What makes one a terminal is the flag passed to the bar, not
  // the stream itself.
  Capture terminal, log;
  for (auto* capture : {&terminal, &log}) {
    ProgressBar bar(capture->get(), capture == &terminal);
    bar.Start("Reading");
    bar.Show(50);
    bar.Finish();
  }
  EXPECT_EQ(log.Text(), "");
  const std::string text = terminal.Text();
  // At 50 half of the cells are filled. The leading carriage return moves the cursor back to the
  // start of the line, so each drawing covers the one before.
  const std::string half = "\rReading  [####################....................]  50 %";
  EXPECT_NE(text.find(half), std::string::npos) << text;
  // The wipe is a carriage return, one blank per visible character, and another carriage return.
  // half counts its own carriage return, so the visible width is half.size() - 1 and the whole
  // wipe is half.size() + 1 characters, which is the length of the tail compared here.
  EXPECT_EQ(text.substr(text.size() - half.size() - 1), "\r" + std::string(half.size() - 1, ' ') + "\r");
  EXPECT_EQ(text.find('\033'), std::string::npos);
}

// Port 1 Amstrad CPC, port 2 MSX with pin 5 on, keys throughout.
const Image kImage = MakeImage({0x01, 0x52, 0x51, 0x50, 0x4F, 0x2C, 0x28, 0x00,
                                0x83, 0x1A, 0x16, 0x04, 0x07, 0xE0, 0xE2, 0x01});

// One run of the command line against rig's adapter: what it printed.
struct Session {
  // Parses args as the program would and runs the command on the rig's keyboard, returning the
  // exit code. Output of successive calls on one Session adds up in out and err, so a loop that
  // compares whole texts makes a new Session for each case.
  int Invoke(test::Rig& rig, std::vector<std::string> args, const StopRequest* stop = nullptr) {
    args.insert(args.begin(), "varnixcfg");
    // The parser writes to the same streams as the command, so an unexpected complaint about the
    // arguments shows up in Err() and fails the comparison there.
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
  // The text comes from the program's own read command against an adapter that holds image. Tests
  // that write or verify it therefore exercise the round trip, and need no second copy of the file
  // format.
  test::Rig rig({.image = image});
  Session reader;
  EXPECT_EQ(reader.Invoke(rig, {"read"}), kExitOk);
  return reader.Out();
}

// A folder of its own for each test's files.
class Commands : public ::testing::Test, public Session {
 protected:
  std::string PathOf(const std::string& name) const { return folder_.PathOf(name); }
  // Writes text to a file in the test's folder, replacing an earlier one of that name, and returns
  // the path ready for use as an argument. Binary mode keeps line ends as given on Windows too.
  // The temporary stream is closed at the end of its statement, so the file is complete before the
  // path is returned.
  std::string Put(const std::string& name, const std::string& text) const {
    std::ofstream(PathOf(name), std::ios::binary) << text;
    return PathOf(name);
  }
  // Returns the file's bytes unchanged. A file that cannot be opened gives an empty string, so a
  // comparison with expected text fails rather than the helper.
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  test::TestFolder folder_{"varnix-cli"};
  // This refers into folder_, which must therefore stay declared before it: members are
  // initialised in the order of their declaration.
  const std::filesystem::path& dir_ = folder_.path();
};

TEST_F(Commands, ReadPrintsTheAdaptersConfigurationOrWritesItToAFile) {
  test::Rig rig({.image = kImage});
  EXPECT_EQ(Invoke(rig, {"read"}), kExitOk);
  // The status line goes to the error stream, which leaves the output stream with nothing but the
  // configuration.
  EXPECT_EQ(Err(), "varnixcfg: read: done\n");
  EXPECT_NE(Out().find("[Joy1]\ntype = \"Amstrad CPC\"\npin1 = { key = \"Up Arrow\",      usage = 0x52 }  # Up\n"),
            std::string::npos) << Out();

  // A second rig gives the second read an adapter and a clock of its own, independent of the first
  // transfer.
  test::Rig again({.image = kImage});
  EXPECT_EQ(Invoke(again, {"read", PathOf("game.toml")}), kExitOk);
  // Out() still holds just the text of the first read, because a read with a FILE prints no
  // configuration. Equality thus shows both that the file matches the printed form and that the
  // second run added nothing to the output.
  EXPECT_EQ(Slurp(PathOf("game.toml")), Out());
  EXPECT_TRUE(again.AllLocksOff());
}

TEST_F(Commands, WriteSendsTheFileAndVerifiesIt) {
  const std::string file = Put("game.toml", FileOf(kImage));
  // The adapter starts with an image different from kImage, so finding kImage in it afterwards
  // proves that the write stored it.
  test::Rig rig({.image = {}, .answer_delay_ms = 5});
  EXPECT_EQ(Invoke(rig, {"write", file}), kExitOk);
  EXPECT_EQ(rig.adapter().image(), kImage);
  // One command gives two status lines, since a write is followed by a verify unless --no-verify
  // is given.
  EXPECT_EQ(Err(), "varnixcfg: write: done\nvarnixcfg: verify: done\n");
  EXPECT_TRUE(rig.AllLocksOff());
}

TEST_F(Commands, WriteWithoutVerifyOnlyWrites) {
  const std::string file = Put("game.toml", FileOf(kImage));
  test::Rig rig(AdapterConfig{});
  EXPECT_EQ(Invoke(rig, {"write", "--no-verify", file}), kExitOk);
  EXPECT_EQ(rig.adapter().image(), kImage);
  // The missing verify line is the evidence that no second transfer ran.
  EXPECT_EQ(Err(), "varnixcfg: write: done\n");
}

// Each case changes one byte of the adapter's image and leaves the file alone. Bytes 0 to 7 belong
// to Joy1 and 8 to 15 to Joy2. The first byte of a port carries the type together with pin 5,
// which is why a difference there reports both: 0x83 reads as the MSX type with pin 5 at "Power
// 5V", and 0x05 as type 5 with pin 5 "not used".
TEST_F(Commands, VerifySaysWhereTheFirstDifferenceIs) {
  const std::string file = Put("game.toml", FileOf(kImage));
  struct Case {
    // byte is the index into the image and value what the adapter holds there instead. Byte 3 set
    // to 0x06, for example, makes Joy1 pin 3 "c C" where the file has 0x50, "Left Arrow".
    int byte, value;
    std::string says;
  };
  const Case cases[] = {
      {0, 0x00, "varnixcfg: verify: Joy1 type differs: the adapter has \"Custom\" with pin 5 \"not used\", the file "
                "\"Amstrad CPC\" with pin 5 \"not used\"\n"},
      {3, 0x06, "varnixcfg: verify: Joy1 pin 3 differs: the adapter has \"c C\" (0x06), the file \"Left Arrow\" (0x50)\n"},
      {15, 0x00, "varnixcfg: verify: Joy2 pin 9 differs: the adapter has \"not used\" (0x00), the file \"GND\" (0x01)\n"},
      // Entry 1 of a switch pin shows entry 0's text in its list: quoted by its key's name.
      {5, 0x01, "varnixcfg: verify: Joy1 pin 6 differs: the adapter has \"Power 5V\" (0x01), the file \"Space\" (0x2C)\n"},
      {4, 0xF0, "varnixcfg: verify: Joy1 pin 4 differs: the adapter has the unknown code 0xF0, the file \"Right Arrow\" (0x4F)\n"},
      {8, 0x05, "varnixcfg: verify: Joy2 type differs: the adapter has type 5 with pin 5 \"not used\", the file "
                "\"MSX / Sharp MZ800\" with pin 5 \"Power 5V\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byte);
    // Starting from a copy of kImage leaves exactly one difference, so the message can name no
    // other pin.
    Image other = kImage;
    other[static_cast<std::size_t>(c.byte)] = static_cast<std::uint8_t>(c.value);
    test::Rig rig({.image = other});
    Session run;
    EXPECT_EQ(run.Invoke(rig, {"verify", file}), kExitMismatch);
    EXPECT_EQ(run.Err(), c.says);
    EXPECT_TRUE(rig.AllLocksOff());
  }
  // The unchanged image is the control: the same file must verify without a complaint.
  test::Rig same({.image = kImage});
  EXPECT_EQ(Invoke(same, {"verify", file}), kExitOk);
}

TEST_F(Commands, EachEndingHasItsExitCode) {
  const std::string good = Put("good.toml", FileOf(kImage));
  // This file is valid and can be parsed, but it gives no pins. Loading it leaves Joy1 pin 1
  // without a choice, and a write or verify must stop there with kExitIncomplete rather than
  // kExitBadFile.
  const std::string partial = Put("partial.toml", "format = \"varnixcfg configuration\"\nversion = 1\n"
                                                  "[Joy1]\ntype = \"Custom\"\n[Joy2]\n");
  // The unknown key stands on the fourth line, after format, version and [Joy1], which is the line
  // number that the message must give.
  const std::string bad = Put("bad.toml", "format = \"varnixcfg configuration\"\nversion = 1\n[Joy1]\npin2 = \"Hyper\"\n[Joy2]\n");
  struct Case {
    std::vector<std::string> args;
    // Sets up the emulated adapter: absent means that nothing answers at all, while
    // stop_after_pairs lets it answer at first and then fall silent, which gives the separate
    // status kExitNotResponding.
    AdapterConfig adapter;
    bool refuse;  // another program holds the keys
    int code;
    // The beginning of the expected error text. A row that ends in a line end also fixes where the
    // first message stops, and a shorter one leaves the rest of the wording open.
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
       "varnixcfg: " + (dir_ / "no-such-folder" / "out.toml").string() + ": cannot save: the folder " +
           (dir_ / "no-such-folder").string() + " does not exist\n"},
      {{"read", dir_.string()}, {.image = kImage}, false, kExitBadFile,
       "varnixcfg: " + dir_.string() + ": cannot save: not a regular file"},
      {{"read"}, {.image = kImage}, true, kExitBusy, "varnixcfg: read: another transfer is running"},
      {{"write", good}, {.image = kImage}, true, kExitBusy, "varnixcfg: write: another transfer is running"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.says);
    test::Rig rig(c.adapter);
    // Has to be set before Invoke, because a refused conversation ends the command at its start
    // with kExitBusy.
    rig.keyboard.RefuseConversations(c.refuse);
    Session run;
    EXPECT_EQ(run.Invoke(rig, c.args), c.code);
    EXPECT_EQ(run.Err().substr(0, c.says.size()), c.says) << run.Err();
    // No failure may leave text on the output stream, so a script that redirects a read does not
    // take a partial configuration for a whole one.
    EXPECT_EQ(run.Out(), "");
    EXPECT_TRUE(rig.AllLocksOff());
    // These three endings are decided before the transfer starts. This includes a read whose FILE
    // cannot be saved: with a folder as its target it ends with kExitBadFile and no pair handled,
    // so the user does not wait for a transfer whose result has nowhere to go.
    if (c.code == kExitBadFile || c.code == kExitIncomplete || c.code == kExitBusy) {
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
  // Each with what to do next on a line of its own.
  const std::string display_next = "varnixcfg: The connection to the display is gone: start varnixcfg again.\n";
  const Case cases[] = {
      {{"read"}, display, true, kExitLost, "varnixcfg: read: display lost: lost the connection to display :91\n" + display_next},
      {{"read", PathOf("old.toml")}, display, true, kExitLost, "varnixcfg: read: display lost: lost the connection to display :91\n" + display_next},
      {{"verify", good}, display, true, kExitLost, "varnixcfg: verify: display lost: lost the connection to display :91\n" + display_next},
      {{"read", PathOf("old.toml")}, device, true, kExitLost, "varnixcfg: read: device lost: read from /dev/input/event3: No such device\n"
                                                              "varnixcfg: Plug the adapter in again, then try again.\n"},
      {{"write", good}, error, false, kExitDeviceError, "varnixcfg: write: device error: write to /dev/input/event3: Input/output error\n"
                                                        "varnixcfg: Unplug the adapter and plug it in again, then try again.\n"},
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

// Every key name the keys command prints, with its code, is one that a file
// may give and that gives that code.
TEST(KeysCommand, PrintsEveryKeyAsAFileMayGiveItWithItsCode) {
  Capture out;
  EXPECT_EQ(PrintKeyNames(out.get()), kExitOk);
  std::istringstream lines(out.Text());
  MemoryForm lists;
  BuildPinLists(lists);
  int row = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    SCOPED_TRACE(line);
    ASSERT_LT(row, kKeyCount);
    const int code = std::stoi(line.substr(0, 4), nullptr, 16);
    EXPECT_EQ(code, KeyUsage(row));
    // The quoted name, as TOML reads it, then every short form after "or".
    std::vector<std::string> given;
    for (std::size_t at = line.find('"'); at != std::string::npos; at = line.find('"', at)) {
      std::size_t end = at + 1;
      while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
      given.push_back(line.substr(at, end + 1 - at));
      at = end + 1;
      if (row == 1) break;  // its note names "GND", pin 9's name for it
    }
    ASSERT_FALSE(given.empty());
    EXPECT_EQ(given.front(), TomlQuoted(KeyName(row)));
    for (const std::string& name : given) {
      const ParsedConfig parsed = ParseConfigFile(
          "format = \"varnixcfg configuration\"\nversion = 1\n[Joy1]\npin7 = " + name + "\n[Joy2]\n", lists);
      ASSERT_TRUE(parsed.ok) << parsed.error;
      EXPECT_EQ(KeyUsage(parsed.config.Port(1).Pin(7)), code) << name;
    }
    ++row;
  }
  EXPECT_EQ(row, kKeyCount);
}

// Text from a file or its name reaches the terminal with its control
// characters escaped: no escape sequence acts, no line is forged.
TEST_F(Commands, ControlCharactersInFileNamesAndContentAreShownEscaped) {
#ifdef _WIN32
  const std::string name = "game.toml", shown = "game.toml";  // a Windows name holds no control character
#else
  // Printed raw, this name would set the terminal's title and then start a new line that looks
  // like a successful verify.
  const std::string name = "game\x1b]0;owned\x07\nvarnixcfg: verify: done.toml";
  const std::string shown = "game\\x1b]0;owned\\x07\\nvarnixcfg: verify: done.toml";
#endif
  const std::string file = Put(name, "format = \"varnixcfg configuration\"\nversion = 1\n[Joy1]\n"
                                        "pin2 = \"\\u001b[2J\\u001b]0;title\\u0007\"\n[Joy2]\n");
  test::Rig rig({.image = kImage});
  EXPECT_EQ(Invoke(rig, {"verify", file}), kExitBadFile);
  const std::string said = Err();
  EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
  EXPECT_EQ(said.find('\x07'), std::string::npos) << said;
  // The one line end allowed is the message's own. The one inside the file name must appear as a
  // backslash and an n.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find(shown + ": line 4: unknown key \"\\x1b[2J\\x1b]0;title\\x07\" for Joy1 pin 2"),
            std::string::npos) << said;
  EXPECT_EQ(rig.adapter().pairs_handled(), 0u);
}

#ifdef __linux__
// A read whose configuration cannot be written out is no success.
TEST_F(Commands, AReadWhoseOutputCannotBeWrittenFails) {
  test::Rig rig({.image = kImage});
  // Opening /dev/full succeeds, and writing to it fails with "No space left on device". With a
  // buffered stream that failure may not show before the flush, so a command that ignores the
  // flush would report success.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  // Calls the parser and RunCommand directly, because Invoke would send the output to the
  // session's own capture.
  const ParseOutcome parsed = ParseCommandLine({"varnixcfg", "read"}, {}, out.get(), err.get());
  const int code = RunCommand(parsed.line, rig.keyboard, rig.keyboard, {full, err.get(), false});
  std::fclose(full);
  EXPECT_EQ(code, kExitBadFile);
  // The transfer itself succeeded and says so. The exit code still follows the output, since the
  // caller did not receive the configuration.
  EXPECT_EQ(Err(), "varnixcfg: read: done\nvarnixcfg: cannot write the standard output: No space left on device\n");
}
#endif

TEST_F(Commands, AStopRequestEndsTheTransactionAndNothingFollowsIt) {
  const std::string file = Put("game.toml", FileOf(kImage));
  test::Rig rig({.image = {}, .answer_delay_ms = 5});
  // Declared outside Invoke because the action below and the running command share it: the one
  // raises the request and the other notices it.
  StopRequest stop;
  rig.When([&] { return rig.adapter().pairs_handled() == 20; }, [&] { stop.Request(); });  // a signal
  // Without the request this write would go on to verify. The stop ends the whole command with
  // kExitFailure.
  EXPECT_EQ(Invoke(rig, {"write", file}, &stop), kExitFailure);
  EXPECT_EQ(Err(), "varnixcfg: write: stopped\n");  // and no verify
  // The adapter counts no completed write, so the stop took effect inside the transfer and not
  // after it.
  EXPECT_EQ(rig.adapter().writes_completed(), 0u);
  EXPECT_TRUE(rig.AllLocksOff());
}


// One run of the test command against rig's adapter, with keys handed in;
// once they are all taken the user presses Ctrl+C.
struct TesterSession : Session {
  int Test(test::Rig& rig, std::vector<std::string> args, test::HandedKeys* keys) {
    args.insert(args.begin(), "varnixcfg");
    const ParseOutcome parsed = ParseCommandLine(args, {}, out.get(), err.get());
    EXPECT_TRUE(parsed.run);
    opened_after_read = false;
    if (keys != nullptr && !keys->when_empty) keys->when_empty = [this] { stop.Request(); };
    return RunCommand(parsed.line, rig.keyboard, rig.keyboard, {out.get(), err.get(), false}, &stop,
                      [&](std::string& why_not) -> std::unique_ptr<KeySource> {
                        opened_after_read = rig.adapter().phase() == EmulatedAdapter::Phase::Idle;
                        if (keys == nullptr) {
                          why_not = "the X11 backend has no tester";
                          return nullptr;
                        }
                        return test::KeysOf(*keys);
                      });
  }
  StopRequest stop;
  bool opened_after_read = false;
};

TEST(TestCommand, ReadsTheAdaptersSetupThenNamesThePinOfEachPressAndReleaseUntilStopped) {
  test::Rig rig({.image = kImage});
  TesterSession s;
  test::HandedKeys keys;
  keys.keys = {{0x2C, true, ""}, {0x2C, false, ""}, {0x04, true, ""}, {0x52, true, ""},
               {0xE2, true, ""}, {0x48, true, ""}, {0x14, true, "Some USB keyboard (/dev/input/event7)"}};
  EXPECT_EQ(s.Test(rig, {"test"}, &keys), kExitOk);
  EXPECT_EQ(s.Out(),
            "press    Joy1 pin 6 (Button 1): Space\n"
            "release  Joy1 pin 6 (Button 1): Space\n"
            "press    Joy2 pin 3 (Left): a A\n"
            "press    Joy1 pin 1 (Up): Up Arrow\n"
            "press    Joy2 pin 7 (Button 2): Left Alt\n"
            "press    the key 0x48: no pin of this setup gives it\n"
            "press    q Q: no pin of this setup gives it  [Some USB keyboard (/dev/input/event7)]\n");
  EXPECT_EQ(s.Err(), "varnixcfg: read: done\n"
                     "varnixcfg: test: listening; press the joystick's directions and buttons, Ctrl+C ends\n");
  EXPECT_TRUE(s.opened_after_read);
  EXPECT_TRUE(keys.stopped);
  EXPECT_TRUE(rig.AllLocksOff());
}

TEST(TestCommand, NamesTheKeysByAFilesSetupWithoutReadingAndSaysTheFileMayNotBeTheAdapters) {
  test::Rig rig({.image = kImage});
  TesterSession s;
  test::HandedKeys keys;
  keys.keys = {{0xE0, true, ""}, {0x2C, true, ""}};
  const std::string file = std::string(VARNIX_EXAMPLES_DIR) + "/mame-players-1-and-2.toml";
  EXPECT_EQ(s.Test(rig, {"test", file}, &keys), kExitOk);
  EXPECT_EQ(rig.adapter().writes_completed() + rig.adapter().pairs_handled(), 0u) << "nothing was sent";
  EXPECT_EQ(s.Out(), "press    Joy1 pin 6 (Button 1): Left Control\n"
                     "press    Joy1 pin 9 (Button 3): Space\n");
  TesterSession t;
  test::HandedKeys escape;
  escape.keys = {{0x29, true, ""}};
  EXPECT_EQ(t.Test(rig, {"test", file}, &escape), kExitOk);
  EXPECT_EQ(t.Out(), "press    Escape: no pin of this setup gives it, " + file +
                         " may not be the adapter's setup (varnixcfg read shows it)\n");
}

TEST(TestCommand, EndsAsTheOtherCommandsDoWhenTheAdapterOrItsKeysCannotBeHeard) {
  {
    test::Rig rig({.absent = true});
    TesterSession s;
    test::HandedKeys keys;
    EXPECT_EQ(s.Test(rig, {"test"}, &keys), kExitNotConnected);
    EXPECT_FALSE(keys.started);
  }
  {
    test::Rig rig({.image = kImage});
    TesterSession s;
    EXPECT_EQ(s.Test(rig, {"test"}, nullptr), kExitFailure);
    EXPECT_EQ(s.Err(), "varnixcfg: read: done\nvarnixcfg: test: the X11 backend has no tester\n");
  }
  {
    test::Rig rig({.image = kImage});
    TesterSession s;
    test::HandedKeys keys;
    keys.start_failure =
        KeysFailure{KeysFault::DeviceError, "/dev/input/event3 is held by another program (a transfer?)"};
    EXPECT_EQ(s.Test(rig, {"test"}, &keys), kExitDeviceError);
    EXPECT_NE(s.Err().find("varnixcfg: test: device error: /dev/input/event3 is held by another program"),
              std::string::npos);
  }
  {
    test::Rig rig({.image = kImage});
    TesterSession s;
    test::HandedKeys keys;
    keys.keys = {{0x2C, true, ""}};
    keys.when_empty = [&keys] {
      keys.failure = KeysFailure{KeysFault::DeviceLost, "read from /dev/input/event3: No such device"};
    };
    EXPECT_EQ(s.Test(rig, {"test"}, &keys), kExitLost);
    EXPECT_EQ(s.Out(), "press    Joy1 pin 6 (Button 1): Space\n");
  }
  {
    test::Rig rig({.image = kImage});
    TesterSession s;
    EXPECT_EQ(s.Test(rig, {"test", "/nonexistent/game.toml"}, nullptr), kExitBadFile);
  }
}

}  // namespace
}  // namespace varnix::cli
