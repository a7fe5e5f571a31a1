// The joystick tester's keys on Windows, under wine: the scan-code table
// over every key-table row in both directions, and keys sent into the
// session heard through the low-level hook as their HID usages.
#include <gtest/gtest.h>

#include <windows.h>

#include <set>

#include "config/key_table.h"
#include "link/win32/key_scan_codes.h"
#include "link/win32/win32_key_source.h"

namespace varnix {
namespace {

TEST(KeyScanCodes, EveryKeyRowHasItsScanCodeAndTheCodeGivesTheRowBack) {
  std::set<std::pair<int, bool>> codes;
  for (int row = 2; row < kKeyCount; ++row) {
    const auto usage = static_cast<std::uint8_t>(keyconvtab[row].usage);
    const std::optional<KeyScanCode> scan = ScanCodeOfUsage(usage);
    ASSERT_TRUE(scan) << keyconvtab[row].name;
    codes.insert({scan->code, scan->extended});
    EXPECT_EQ(UsageOfScanCode(*scan), usage == 0x32 ? 0x31 : usage) << keyconvtab[row].name;
  }
  EXPECT_EQ(codes.size(), 118u) << "119 keys, two of them on one code";
  EXPECT_FALSE(ScanCodeOfUsage(0));
  EXPECT_FALSE(ScanCodeOfUsage(1));
  EXPECT_FALSE(UsageOfScanCode({0x45, true})) << "E0 45 is no key of the table";
  // The set 1 codes of the HID Usage Tables, a few of each kind.
  EXPECT_EQ(ScanCodeOfUsage(0x04), (KeyScanCode{0x1E, false}));  // a
  EXPECT_EQ(ScanCodeOfUsage(0x2C), (KeyScanCode{0x39, false}));  // Space
  EXPECT_EQ(ScanCodeOfUsage(0x52), (KeyScanCode{0x48, true}));   // Up Arrow
  EXPECT_EQ(ScanCodeOfUsage(0x60), (KeyScanCode{0x48, false}));  // Keypad 8
  EXPECT_EQ(ScanCodeOfUsage(0xE4), (KeyScanCode{0x1D, true}));   // Right Control
  EXPECT_EQ(ScanCodeOfUsage(0x64), (KeyScanCode{0x56, false}));  // Europe 2
}

void Send(WORD scan, bool extended, bool release) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wScan = scan;
  input.ki.dwFlags = KEYEVENTF_SCANCODE | (extended ? KEYEVENTF_EXTENDEDKEY : 0) | (release ? KEYEVENTF_KEYUP : 0);
  ASSERT_EQ(SendInput(1, &input, sizeof input), 1u);
}

TEST(Win32KeySource, HearsTheSessionsKeysAsTheirUsagesAndTakesARepeatForNoPress) {
  Win32KeySource keys;
  ASSERT_TRUE(keys.Start()) << keys.Failure()->what;
  Win32KeySource second;
  EXPECT_FALSE(second.Start()) << "one listener at a time";
  Send(0x39, false, false);  // Space
  Send(0x39, false, false);  // its repeat
  Send(0x39, false, true);
  Send(0x1D, true, false);  // Right Control
  Send(0x1D, true, true);
  const KeyEvent expected[] = {{0x2C, true, ""}, {0x2C, false, ""}, {0xE4, true, ""}, {0xE4, false, ""}};
  for (const KeyEvent& e : expected) EXPECT_EQ(keys.NextKey(2000), e);
  EXPECT_FALSE(keys.NextKey(50));
  keys.Stop();
  EXPECT_TRUE(second.Start()) << "free again once stopped";
}

}  // namespace
}  // namespace varnix
