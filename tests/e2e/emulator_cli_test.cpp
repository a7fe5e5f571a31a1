// The emulator program's command line and its state file, without a display.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "adapter/emulator/emulator_options.h"
#include "adapter/emulator/state_file.h"

namespace varnix {
namespace {

constexpr const char* kHex = "0102030405060708090a0b0c0d0e0f80";

Image Counting() {
  Image image{};
  for (int i = 0; i < 15; ++i) image[i] = static_cast<std::uint8_t>(i + 1);
  image[15] = 0x80;
  return image;
}

std::optional<EmulatorOptions> Parse(std::vector<std::string> args, std::string* error = nullptr) {
  std::string e;
  auto result = ParseEmulatorOptions(args, e);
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
      {"--im", kHex, "--sta=s.txt", "--de", "20", "--stop=7", "--lo", "l", "--"},
  };
  for (const auto& args : forms) {
    auto o = Parse(args);
    ASSERT_TRUE(o) << args[0];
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
  EXPECT_FALSE(o->image);
  EXPECT_EQ(o->answer_delay_ms, 0u);
  EXPECT_EQ(o->stop_after_pairs, -1);
  EXPECT_TRUE(o->state_file.empty());
  EXPECT_TRUE(o->log_file.empty());

  o = Parse({"-hV", "--display", ":7"});
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->help);
  EXPECT_TRUE(o->version);
  EXPECT_EQ(o->display, ":7");
  EXPECT_EQ(Parse({"--stop-after=0"})->stop_after_pairs, 0);
  EXPECT_EQ(*Parse({"--image=0102030405060708090A0B0C0D0E0F80"})->image, Counting());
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
      {{"--state"}, "needs a value"},
      {{"-d"}, "needs a value"},
      {{"--state="}, "empty"},
      {{"--help=yes"}, "takes no value"},
      {{"--s", "x"}, "ambiguous"},  // --state, --stop-after
      {{"--colour"}, "unknown option '--colour'"},
      {{"-x"}, "unknown option '-x'"},
      {{"file.txt"}, "unexpected argument 'file.txt'"},
      {{"--", "file.txt"}, "unexpected argument 'file.txt'"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(Parse(c.args, &error)) << c.args[0];
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
  }
}

TEST(EmulatorOptions, HelpNamesEveryOption) {
  std::string usage = EmulatorUsage("varnix-emulator");
  for (const char* name : {"--image", "--state", "--delay", "--stop-after", "--log", "--display",
                           "--help", "--version"})
    EXPECT_NE(usage.find(name), std::string::npos) << name;
}

class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("varnix-state-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "state").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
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
  EXPECT_EQ(Get(), std::string("varnix-emulator state 1\n") + kHex + "\n");
  Image image{};
  image[0] = 0xEE;
  Image other = image;
  ASSERT_TRUE(SaveStateFile(path_, other, error)) << error;  // replaces it
  Image loaded{};
  EXPECT_EQ(LoadStateFile(path_, loaded, error), StateLoad::Loaded);
  EXPECT_EQ(loaded, other);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1)
      << "no temporary file may be left beside the state file";
}

TEST_F(StateFileTest, AMissingFileIsNotAnError) {
  Image image = Counting();
  std::string error;
  EXPECT_EQ(LoadStateFile(path_, image, error), StateLoad::Missing);
  EXPECT_EQ(image, Counting());
}

TEST_F(StateFileTest, AnythingButWhatItWritesIsRefusedAndKept) {
  const std::string good = FormatStateFile(Counting());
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
    Image image = Counting();
    std::string error;
    EXPECT_EQ(LoadStateFile(path_, image, error), StateLoad::Refused) << content;
    EXPECT_NE(error.find(path_), std::string::npos);
    EXPECT_EQ(image, Counting()) << "a refused file must not change the image";
    EXPECT_EQ(Get(), content) << "a refused file must be left as it was";
  }
  Put(good);
  Image image{};
  std::string error;
  EXPECT_EQ(LoadStateFile(path_, image, error), StateLoad::Loaded);
  EXPECT_EQ(image, Counting());
}

TEST_F(StateFileTest, AFolderOrAnUnwritablePlaceIsReported) {
  std::string error;
  Image image{};
  EXPECT_EQ(LoadStateFile(dir_.string(), image, error), StateLoad::Refused);
  EXPECT_FALSE(SaveStateFile((dir_ / "no-such-folder" / "state").string(), image, error));
  EXPECT_NE(error.find("cannot write"), std::string::npos);
}

}  // namespace
}  // namespace varnix
