// The Windows emulator's command line and state file, without a display.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "adapter/win32_emulator/win32_emulator_options.h"
#include "adapter/win32_emulator/win32_state_file.h"

namespace varnix {
namespace {

// Calls the option parser and the state-file functions directly, in this process, and checks what
// they return. One 16-byte image, held as 32 hex digits, runs through it all: parsed from an
// option and turned back to text, formatted and parsed as file content, then saved to disk and
// loaded again. The digits are lowercase because they are compared as text with what the code
// produces. Only the last test touches the disk.
constexpr const char* kHex = "835251504f2c281e000405060708090a";

TEST(Win32EmulatorOptions, TakesEachOptionInItsForms) {
  std::string error;
  // Covers a long name with a separate value, a short name, and a name joined to its value by "=".
  // The path's space must survive, as each argument arrives already split.
  auto o = ParseWin32EmulatorOptions({"--image", kHex, "-d", "25", "--stop-after=20", "-s", "C:\\x y\\state",
                                      "--log", "-"},
                                     error);
  ASSERT_TRUE(o) << error;
  ASSERT_TRUE(o->image);
  EXPECT_EQ(HexFromImage(*o->image), kHex);
  EXPECT_EQ(o->answer_delay_ms, 25u);
  EXPECT_EQ(o->stop_after_pairs, 20);
  EXPECT_EQ(o->state_file, "C:\\x y\\state");
  EXPECT_EQ(o->log_file, "-");
  EXPECT_FALSE(o->help);

  auto defaults = ParseWin32EmulatorOptions({}, error);
  ASSERT_TRUE(defaults);
  EXPECT_FALSE(defaults->image);
  EXPECT_EQ(defaults->stop_after_pairs, -1);
  EXPECT_EQ(defaults->answer_delay_ms, 0u);
}

TEST(Win32EmulatorOptions, RefusesMistakesNamingTheArgument) {
  struct Case {
    std::vector<std::string> args;
    const char* named;
  };
  // Each row breaks one rule. For "10ms" the number must take up the whole value, and "--state="
  // shows that a joined but empty value is refused like a missing one.
  const Case cases[] = {
      {{"--image", "835251"}, "--image"},                          // too short
      {{"--image", "zz5251504f2c281e000405060708090a"}, "--image"},  // not hexadecimal
      {{"-d", "-3"}, "-d"},
      {{"--delay", "10ms"}, "--delay"},
      {{"--delay", "60001"}, "--delay"},
      {{"--stop-after", ""}, "--stop-after"},
      {{"--state="}, "--state"},
      {{"--log"}, "--log"},  // no value
      {{"--help=yes"}, "--help"},
      {{"--display", ":0"}, "--display"},  // X only
      {{"extra"}, "extra"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so a message left by an earlier row cannot satisfy the search below.
    std::string error;
    EXPECT_FALSE(ParseWin32EmulatorOptions(c.args, error)) << c.args[0];
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
  }
}

TEST(Win32StateFile, SameFormatAsTheLinuxEmulatorAndNothingElse) {
  const Image image = *ImageFromHex(kHex);
  const std::string content = FormatWin32StateFile(image);
  EXPECT_EQ(content, std::string("varnix-emulator state 1\n") + kHex + "\n");
  auto back = ParseWin32StateFile(content);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, image);
  // Each text departs from the accepted one in a single way, the third only in the case of its
  // digits.
  for (const std::string& bad : {std::string("varnix-emulator state 1\n") + kHex,                 // no last newline
                                 std::string("varnix-emulator state 1\r\n") + kHex + "\r\n",        // CR LF
                                 std::string("varnix-emulator state 1\n835251504F2C281E000405060708090A\n"),
                                 std::string("varnix-emulator state 2\n") + kHex + "\n",
                                 std::string("")})
    EXPECT_FALSE(ParseWin32StateFile(bad)) << bad;
}

TEST(Win32StateFile, SavesLoadsAndRefusesAForeignFile) {
  wchar_t folder[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, folder);
  std::string path;
  for (const wchar_t* p = folder; *p; ++p) path += static_cast<char>(*p);
  path += "varnix-state-test-" + std::to_string(GetCurrentProcessId());
  // Process ids are reused, so a file left by an earlier run could turn the expected Missing into
  // Loaded.
  DeleteFileA(path.c_str());

  Image image{};
  std::string error;
  EXPECT_EQ(LoadWin32StateFile(path, image, error), Win32StateLoad::Missing);
  const Image written = *ImageFromHex(kHex);
  ASSERT_TRUE(SaveWin32StateFile(path, written, error)) << error;
  ASSERT_EQ(LoadWin32StateFile(path, image, error), Win32StateLoad::Loaded) << error;
  EXPECT_EQ(image, written);

  // CREATE_ALWAYS empties the saved state first, so the file holds just the nine bytes written
  // below.
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  WriteFile(f, "my notes\n", 9, &n, nullptr);
  // The handle was opened with share mode 0, so the load could not open the file until it is
  // closed.
  CloseHandle(f);
  EXPECT_EQ(LoadWin32StateFile(path, image, error), Win32StateLoad::Refused);
  EXPECT_NE(error.find("not a state file"), std::string::npos) << error;
  DeleteFileA(path.c_str());
}

}  // namespace
}  // namespace varnix
