// The emulator programs' command line and their state file, without a
// display. The same tests run natively (POSIX file access) and under wine as
// win32_emulator_tests (Win32 file access); the options of both platforms'
// flavours are platform-free and tested on each.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "emulators/cli/emulator_options.h"
#include "emulators/cli/emulator_start.h"
#include "emulators/cli/state_file.h"

namespace varnix {
namespace {

// Checks the emulator's option parser and its state file, whose functions report a failure by
// their result and explain it in an error text. The option tests go through Parse, which runs the
// parser for one of two platform descriptions and insists that a refusal gives a reason. The state
// file tests work in a folder that the fixture makes before each test and removes after it. kHex
// and Counting() are the same image as text and as bytes, and both halves compare against them, so
// they must change together.
constexpr const char* kHex = "0102030405060708090a0b0c0d0e0f80";

// The two programs' flavours: the X11 one has --display, the Windows one not.
constexpr EmulatorPlatform kWithDisplay{"emu", "Plays it.\n", true, "Ends.\n"};
// Each field differs from kWithDisplay's, so a usage text with the other platform's words is
// noticed.
constexpr EmulatorPlatform kWithoutDisplay{"emu.exe", "Plays it here.\n", false, "Ends here.\n"};

// Bytes 0 to 14 hold 1 to 15 and the last holds 0x80. No two are equal, so a swapped or shifted
// byte shows, and the last has its top bit set, which a mix-up with signed characters would spoil.
Image Counting() {
  Image image{};
  for (int i = 0; i < 15; ++i) image[i] = static_cast<std::uint8_t>(i + 1);
  image[15] = 0x80;
  return image;
}

std::optional<EmulatorOptions> Parse(std::vector<std::string> args, std::string* error = nullptr,
                                     const EmulatorPlatform& platform = kWithDisplay) {
  // A string of its own, so that the reason is checked even when the caller passes no error
  // pointer.
  std::string e;
  auto result = ParseEmulatorOptions(args, platform, e);
  if (error) *error = e;
  if (!result) {
    EXPECT_FALSE(e.empty()) << "a refusal must say why";
  }
  return result;
}

TEST(EmulatorOptions, GnuFormsAllGiveTheSameResult) {
  const std::vector<std::vector<std::string>> forms = {
      {"--image", kHex, "--state", "s.txt", "--delay", "20", "--stop-after", "7", "--log", "l"},
      {"--image=" + std::string(kHex), "--state=s.txt", "--delay=20", "--stop-after=7", "--log=l"},
      {"-i", kHex, "-s", "s.txt", "-d", "20", "-n", "7", "-l", "l"},
      {"-i" + std::string(kHex), "-ss.txt", "-d20", "-n7", "-ll"},
      {"--im", kHex, "--sta=s.txt", "--del", "20", "--stop=7", "--lo", "l", "--"},
  };
  for (const auto& args : forms) {
    auto o = Parse(args);
    ASSERT_TRUE(o) << args[0];
    EXPECT_EQ(Parse(args, nullptr, kWithoutDisplay)->state_file, o->state_file) << args[0];
    ASSERT_TRUE(o->image);
    EXPECT_EQ(*o->image, Counting());
    EXPECT_EQ(o->state_file, "s.txt");
    EXPECT_EQ(o->answer_delay_ms, 20u);
    EXPECT_EQ(o->stop_after_pairs, 7);
    EXPECT_EQ(o->log_file, "l");
    EXPECT_FALSE(o->help);
  }
}

TEST(EmulatorOptions, DefaultsAndFlags) {
  auto o = Parse({});
  ASSERT_TRUE(o);
  // No value at all, which keeps "not given" apart from an image of zeros.
  EXPECT_FALSE(o->image);
  EXPECT_EQ(o->answer_delay_ms, 0u);
  // -1 marks the option as not given, since 0 is a value of its own, as --stop-after=0 shows
  // below.
  EXPECT_EQ(o->stop_after_pairs, -1);
  EXPECT_TRUE(o->state_file.empty());
  EXPECT_TRUE(o->log_file.empty());

  o = Parse({"-hV", "--display", ":7"});
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->help);
  EXPECT_TRUE(o->version);
  EXPECT_EQ(o->display, ":7");
  EXPECT_EQ(Parse({"--stop-after=0"})->stop_after_pairs, 0);
  // Upper-case digits are accepted here, though the state file refuses them.
  EXPECT_EQ(*Parse({"--image=0102030405060708090A0B0C0D0E0F80"})->image, Counting());
  // Backslashes and blanks in a value stay as typed, and a lone - is a value, not an option.
  o = Parse({"-s", "C:\\x y\\state", "--log", "-"});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->state_file, "C:\\x y\\state");
  EXPECT_EQ(o->log_file, "-");
}

// The ways this adapter may differ from the plain one, each off by default
// and passed on as they are to the adapter's machine.
TEST(EmulatorOptions, TheAdaptersVariantsReachItsConfiguration) {
  auto o = Parse({"--end-ack=25", "--end-ack-blind", "--jitter", "400", "--seed=9", "--caps-first",
                  "--press-gap=20", "--late-pair", "63:900"});
  ASSERT_TRUE(o);
  std::string error;
  const auto config = StartConfig(*o, error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->end_ack_ms, 25u);
  EXPECT_TRUE(config->end_ack_blind);
  EXPECT_EQ(config->jitter_ms, 400u);
  EXPECT_EQ(config->seed, 9u);
  EXPECT_TRUE(config->caps_first);
  EXPECT_EQ(config->press_gap_ms, 20u);
  EXPECT_EQ(config->late_pair, 63);
  EXPECT_EQ(config->late_ms, 900u);

  const auto plain = StartConfig(*Parse({}), error);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->end_ack_ms, std::nullopt);
  EXPECT_FALSE(plain->end_ack_blind || plain->caps_first);
  EXPECT_EQ(plain->jitter_ms + plain->press_gap_ms, 0u);
  EXPECT_EQ(plain->late_pair, -1);
  EXPECT_EQ(Parse({"--end-ack=0"})->end_ack_ms, 0u);
}

TEST(EmulatorOptions, DisplayOnlyWhereThePlatformHasOne) {
  std::string error;
  EXPECT_FALSE(Parse({"--display", ":0"}, &error, kWithoutDisplay));
  EXPECT_EQ(error, "unknown option '--display'");
  EXPECT_FALSE(Parse({"--di=:0"}, &error, kWithoutDisplay));
  EXPECT_EQ(error, "unknown option '--di'");
  EXPECT_EQ(Parse({"--di=:0"})->display, ":0");
  // Without --display, "--de" can only mean --delay or --demo, "--del" only --delay.
  EXPECT_FALSE(Parse({"--de", "5"}, &error));
  EXPECT_NE(error.find("ambiguous"), std::string::npos) << error;
  EXPECT_EQ(Parse({"--del", "5"}, nullptr, kWithoutDisplay)->answer_delay_ms, 5u);
}

TEST(EmulatorOptions, MistakesAreRefusedWithTheirReason) {
  struct Case {
    std::vector<std::string> args;
    std::string mentions;
  };
  const Case cases[] = {
      {{"--image", "0102"}, "32 hexadecimal"},
      {{"--image", std::string(kHex) + "00"}, "32 hexadecimal"},
      {{"--image", "0102030405060708090a0b0c0d0e0fzz"}, "32 hexadecimal"},
      {{"--delay", "-1"}, "delay"},
      {{"--delay", "5ms"}, "delay"},
      {{"--delay", "60001"}, "delay"},
      {{"--delay", ""}, "delay"},
      {{"--stop-after", "x"}, "pairs"},
      {{"--stop-after", "99999999999999"}, "pairs"},
      {{"--stop-after", "2147483648"}, "from 0 to 2147483647"},
      {{"--state"}, "needs a value"},
      {{"-d"}, "needs a value"},
      {{"--state="}, "empty"},
      {{"--help=yes"}, "takes no value"},
      {{"--s", "x"}, "ambiguous"},  // --state, --stop-after, --seed
      {{"--end-ack=301"}, "from 0 to 300"},
      {{"--end-ack-blind"}, "needs --end-ack"},
      {{"--jitter=901"}, "jitter"},
      {{"--press-gap=101"}, "gap"},
      {{"--seed=-1"}, "seed"},
      {{"--late-pair=64:10"}, "N:MS"},
      {{"--late-pair=3"}, "N:MS"},
      {{"--late-pair=3:901"}, "N:MS"},
      {{"--late-pair=:5"}, "N:MS"},
      {{"--colour"}, "unknown option '--colour'"},
      {{"-x"}, "unknown option '-x'"},
      {{"file.txt"}, "unexpected argument 'file.txt'"},
      {{"--", "file.txt"}, "unexpected argument 'file.txt'"},
      {{"--demo", "--image", kHex}, "--demo and --image exclude each other"},
      {{"--demo=1"}, "takes no value"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(Parse(c.args, &error)) << c.args[0];
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
  }
}

// --demo starts with an image a Read visibly shows, and the start message
// says what it plays, with which image, and how to stop it.
TEST(EmulatorOptions, TheDemoImageAndTheStartMessage) {
  const auto demo = Parse({"--demo"});
  ASSERT_TRUE(demo);
  EXPECT_TRUE(demo->demo);
  std::string error;
  const auto config = StartConfig(*demo, error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(ImageToHex(config->image), kDemoImageHex);
  EXPECT_EQ(config->image[0], 0x83);  // MSX / Sharp MZ800 with pin 5 on power
  const std::string said = StartMessage(*demo, *config, "display :7");
  EXPECT_EQ(said.rfind("varnix-emulator: plays the VARNIX adapter on display :7, with the image " +
                           std::string(kDemoImageHex) + " (the demo:", 0), 0u) << said;
  EXPECT_NE(said.find("stop it with Ctrl+C"), std::string::npos) << said;

  const auto plain = Parse({});
  ASSERT_TRUE(plain);
  const auto zeros = StartConfig(*plain, error);
  ASSERT_TRUE(zeros);
  EXPECT_NE(StartMessage(*plain, *zeros, "display :7").find("all zeros"), std::string::npos);
}

TEST(EmulatorOptions, HelpNamesEveryOptionAndThePlatformsWords) {
  for (const EmulatorPlatform* platform : {&kWithDisplay, &kWithoutDisplay}) {
    const std::string usage = EmulatorUsage(*platform);
    for (const char* name : {"--image", "--state", "--delay", "--stop-after", "--log", "--help",
                             "--version"})
      EXPECT_NE(usage.find(name), std::string::npos) << name;
    // Both directions at once: --display must be in the help where the platform has it and absent
    // where it does not.
    EXPECT_EQ(usage.find("--display") != std::string::npos, platform->display_option);
    // rfind with position 0 tries only the start of the text, so this means "begins with".
    EXPECT_EQ(usage.rfind(std::string("Usage: ") + platform->usage_name + " [OPTION]...\n" +
                              platform->description,
                          0),
              0u)
        << usage;
    EXPECT_TRUE(usage.ends_with(std::string("\n\n") + platform->epilogue)) << usage;
  }
}

// Gives each test an empty folder and a path in it. The state file itself is not created, so a
// test starts with it missing until Put or a save makes it.
class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A name of its own, as other builds may run the same test meanwhile.
    dir_ = std::filesystem::temp_directory_path() /
           ("varnix-state-" + std::to_string(std::random_device{}()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "state").string();
  }
  // remove_all deletes symbolic links themselves and does not follow them.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Binary mode keeps line ends as given on Windows too, which the \r\n case needs. The stream
  // closes at the end of the statement, so the content is in the file before the next load.
  void Put(const std::string& content) { std::ofstream(path_, std::ios::binary) << content; }
  std::string Get() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(StateFileTest, WhatIsSavedLoadsBackAndNothingElseIsLeft) {
  std::string error;
  ASSERT_TRUE(SaveStateFile(path_, Counting(), error)) << error;
  // The whole format: a header line with the version, then 32 lower-case digits and a newline.
  EXPECT_EQ(Get(), std::string("varnix-emulator state 1\n") + kHex + "\n");
  Image image{};
  image[0] = 0xEE;
  Image other = image;
  ASSERT_TRUE(SaveStateFile(path_, other, error)) << error;  // replaces it
  Image loaded{};
  EXPECT_EQ(LoadStateFile(path_, loaded, error), StateLoad::Loaded);
  EXPECT_EQ(loaded, other);
  // Counts the folder's entries; the empty braces are the end iterator.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1)
      << "no temporary file may be left beside the state file";
}

TEST_F(StateFileTest, AMissingFileIsNotAnError) {
  Image image = Counting();
  std::string error;
  EXPECT_EQ(LoadStateFile(path_, image, error), StateLoad::Missing);
  // A missing file leaves the caller's image alone, so a program can go on with the one it had.
  EXPECT_EQ(image, Counting());
}

TEST_F(StateFileTest, AnythingButWhatItWritesIsRefusedAndKept) {
  const std::string good = FormatStateFile(Counting());
  // Only the exact bytes the writer makes are accepted. A good file has 57: 24 for the header
  // line, 32 digits and a newline. The upper-case entry describes the same image and has the same
  // length, and so does the one with a blank for its first digit, so neither a length check nor a
  // lenient number parser would do.
  const std::string refused[] = {
      "",
      "hello\n",
      good.substr(0, good.size() - 1),                                  // no final newline
      good + "\n",                                                      // a line more
      good + good,                                                      // twice
      "varnix-emulator state 2\n" + std::string(kHex) + "\n",           // another version
      "varnix-emulator state 1\r\n" + std::string(kHex) + "\r\n",       // other line ends
      "varnix-emulator state 1\n0102030405060708090A0B0C0D0E0F80\n",    // upper case
      "varnix-emulator state 1\n0102030405060708090a0b0c0d0e0f8\n",     // 31 digits
      "varnix-emulator state 1\n 102030405060708090a0b0c0d0e0f80\n",    // a blank
      std::string(10000, 'x'),
  };
  for (const std::string& content : refused) {
    Put(content);
    // Filled afresh for each case, so that even a partly loaded image would show.
    Image image = Counting();
    std::string error;
    EXPECT_EQ(LoadStateFile(path_, image, error), StateLoad::Refused) << content;
    EXPECT_NE(error.find(path_), std::string::npos);
    EXPECT_EQ(image, Counting()) << "a refused file must not change the image";
    EXPECT_EQ(Get(), content) << "a refused file must be left as it was";
  }
  // The unchanged text loads, so the refusals above come from the changes made to it.
  Put(good);
  Image image{};
  std::string error;
  EXPECT_EQ(LoadStateFile(path_, image, error), StateLoad::Loaded);
  EXPECT_EQ(image, Counting());
}

TEST_F(StateFileTest, AnEmptyFileIsCalledEmpty) {
  Put("");
  Image image = Counting();
  std::string error;
  EXPECT_EQ(LoadStateFile(path_, image, error), StateLoad::Refused);
  EXPECT_NE(error.find("the state file " + path_ + " is empty"), std::string::npos) << error;
  EXPECT_EQ(error.find("did not write"), std::string::npos) << error;
}

#ifndef _WIN32
// A named pipe is refused at once (opening it must not wait for a writer);
// a symbolic link is followed, so that its target gets the image and the
// link stays.
TEST_F(StateFileTest, ANamedPipeIsRefusedAtOnce) {
  // Nobody opens the other end, so a load that waited for a writer would hang the test, not fail
  // it.
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  Image image = Counting();
  std::string error;
  EXPECT_EQ(LoadStateFile(path_, image, error), StateLoad::Refused);
  EXPECT_NE(error.find("the state file " + path_ + " is not a regular file"), std::string::npos) << error;
}

TEST_F(StateFileTest, ASymbolicLinkIsFollowedAndKept) {
  std::filesystem::create_directories(dir_ / "real");
  const std::string target = (dir_ / "real" / "state").string();
  std::string error;
  ASSERT_TRUE(SaveStateFile(target, Counting(), error)) << error;
  // A relative link, through a second link.
  std::filesystem::create_symlink("real/state", dir_ / "hop");
  // path_ leads to hop and hop to real/state. Relative targets count from the folder that holds
  // the link, so they must not be resolved against the current directory.
  std::filesystem::create_symlink("hop", path_);
  Image loaded{};
  ASSERT_EQ(LoadStateFile(path_, loaded, error), StateLoad::Loaded) << error;
  EXPECT_EQ(loaded, Counting());
  Image other{};
  other[3] = 0x42;
  ASSERT_TRUE(SaveStateFile(path_, other, error)) << error;
  // is_symlink looks at the link itself. A save that renamed a new file onto path_ would have
  // replaced the link and fails here.
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "hop"));
  ASSERT_EQ(LoadStateFile(target, loaded, error), StateLoad::Loaded) << error;
  EXPECT_EQ(loaded, other) << "the link's target holds the new image";
  // A link to a file yet to be made: the file is made where it points.
  std::filesystem::create_symlink("real/later", dir_ / "dangling");
  // The folder real exists but later does not, so the save has to work out the target's path
  // before there is a file to find.
  ASSERT_TRUE(SaveStateFile((dir_ / "dangling").string(), other, error)) << error;
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / "real" / "later"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "dangling"));
}
#endif

TEST_F(StateFileTest, AFolderOrAnUnwritablePlaceIsReported) {
  std::string error;
  Image image{};
  EXPECT_EQ(LoadStateFile(dir_.string(), image, error), StateLoad::Refused);
  EXPECT_NE(error.find("is not a regular file"), std::string::npos) << error;
  const std::string nowhere = (dir_ / "no-such-folder" / "state").string();
  // For a load, a missing folder counts as a missing file. A save to the same path fails, as it
  // does not create the folder.
  EXPECT_EQ(LoadStateFile(nowhere, image, error), StateLoad::Missing);
  EXPECT_FALSE(SaveStateFile(nowhere, image, error));
  // The match ends at the colon, so the reason after it is left open.
  EXPECT_NE(error.find("cannot write the state file " + nowhere + ": "), std::string::npos) << error;
}

}  // namespace
}  // namespace varnix
