// The key table checked against the rules it is built by, plus the rows that
// are easiest to get wrong, and the way received codes map back to rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "config/key_table.h"

namespace varnix {
namespace {

// Each gap in the codes widens the offset: rows 2 to 69 give 4 to 71, rows 70 to 112 give 73 to
// 115, rows 113 to 120 give 224 to 231. A row added or dropped in the table shifts those after it
// and fails the comparison.
std::int32_t UsageByRule(int row) {
  if (row <= 1) return row;
  if (row <= 69) return row + 2;
  if (row <= 112) return row + 3;
  return row + 111;
}

// Set 2 break: F0 goes in before the last byte of the make sequence.
std::uint32_t BreakOf(std::uint32_t make) {
  // The bytes above the last move up by one to make room for F0. Make 1C has none and gives F01C;
  // make E07C gives E00000 + F000 + 7C = E0F07C.
  return ((make & ~0xFFu) << 8) + 0xF000u + (make & 0xFFu);
}

TEST(KeyTable, UsageFollowsRowRanges) {
  for (int row = 0; row < kKeyCount; ++row)
    EXPECT_EQ(keyconvtab[row].usage, UsageByRule(row)) << "row " << row << " " << keyconvtab[row].name;
}

TEST(KeyTable, UsagesAreUniqueAndFitInAByte) {
  // insert reports false for a usage already in the set. With a repeat, the round trip through
  // KeyIndexOfUsage could not hold for both rows.
  std::set<std::int32_t> seen;
  for (int row = 0; row < kKeyCount; ++row) {
    const std::int32_t usage = keyconvtab[row].usage;
    EXPECT_GE(usage, 0) << "row " << row;
    EXPECT_LT(usage, 256) << "row " << row;
    EXPECT_TRUE(seen.insert(usage).second) << "usage " << usage << " repeated at row " << row;
  }
}

TEST(KeyTable, NamesArePrintableUniqueAndTwoToFifteenCharacters) {
  std::set<std::string> seen;
  for (int row = 0; row < kKeyCount; ++row) {
    const std::string name = keyconvtab[row].name;
    EXPECT_GE(name.size(), 2u) << "row " << row;
    EXPECT_LE(name.size(), 15u) << "row " << row;
    for (char c : name) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << "row " << row << ": " << name;
    EXPECT_TRUE(seen.insert(name).second) << "name repeated at row " << row << ": " << name;
  }
  // Letters: small, blank, capital.
  for (int i = 0; i < 26; ++i) {
    const std::string letter{static_cast<char>('a' + i), ' ', static_cast<char>('A' + i)};
    EXPECT_EQ(keyconvtab[2 + i].name, letter);
  }
}

TEST(KeyTable, ExactlyTheNineteenExtendedKeysHaveATwoByteMake) {
  const std::map<std::string, std::uint32_t> extended = {
      {"Print Screen", 0xE07C}, {"Insert", 0xE070},        {"Home", 0xE06C},      {"Page Up", 0xE07D},
      {"Delete", 0xE071},       {"End", 0xE069},           {"Page Down", 0xE07A}, {"Right Arrow", 0xE074},
      {"Left Arrow", 0xE06B},   {"Down Arrow", 0xE072},    {"Up Arrow", 0xE075},  {"Keypad /", 0xE04A},
      {"Keypad Enter", 0xE05A}, {"App", 0xE02F},           {"Keyboard Power", 0xE037},
      {"Left GUI", 0xE01F},     {"Right Control", 0xE014}, {"Right Alt", 0xE011}, {"Right GUI", 0xE027}};
  // A map silently drops repeated names from its initializer, so the size is checked before the
  // list is relied on.
  ASSERT_EQ(extended.size(), 19u);
  std::map<std::string, std::uint32_t> found;
  for (int row = 0; row < kKeyCount; ++row)
    if (keyconvtab[row].ps2make > 0xFF) found[keyconvtab[row].name] = keyconvtab[row].ps2make;
  EXPECT_EQ(found, extended);
}

TEST(KeyTable, EveryKeyHasAMakeAndTheBreakDerivedFromIt) {
  // Rows 0 and 1 have make and break 0 and are left out: BreakOf(0) would give F000, not 0.
  for (int row = 2; row < kKeyCount; ++row) {
    const keyconvtab_t& key = keyconvtab[row];
    EXPECT_NE(key.ps2make, 0u) << "row " << row << " " << key.name;
    // The shift also turns down codes longer than two bytes, since E0 must be all that is left:
    // E07C gives E0, but 1E07C would give 1E0.
    EXPECT_TRUE(key.ps2make <= 0xFF || (key.ps2make >> 8) == 0xE0) << "row " << row << " " << key.name;
    EXPECT_EQ(key.ps2break, BreakOf(key.ps2make)) << "row " << row << " " << key.name;
  }
}

TEST(KeyTable, MakeCodesAreUniqueButForEurope1) {
  std::map<std::uint32_t, int> first_row;
  for (int row = 2; row < kKeyCount; ++row) {
    // emplace keeps the first row stored, so it->second is the earlier of the two. A third row
    // with 5D would also be held against row 47 and fail, because only row 48 is let through.
    auto [it, inserted] = first_row.emplace(keyconvtab[row].ps2make, row);
    if (!inserted) {
      EXPECT_TRUE(it->second == 47 && row == 48)
          << "rows " << it->second << " and " << row << " share make " << std::hex << keyconvtab[row].ps2make;
    }
  }
}

TEST(KeyTable, RowsWorthNaming) {
  struct Row {
    int index;
    const char* name;
    std::int32_t usage;
    std::uint32_t make, brk;
  };
  // The expected values are written out, so they do not lean on UsageByRule or BreakOf. Rows 69,
  // 70, 112 and 113 sit where the usage offset changes.
  const Row cases[] = {
      {0, "not used", 0, 0, 0},
      {1, "Power 5V", 1, 0, 0},
      {2, "a A", 4, 0x1C, 0xF01C},
      {38, "Return", 40, 0x5A, 0xF05A},
      {40, "Backspace", 42, 0x66, 0xF066},
      {47, "\\ |", 49, 0x5D, 0xF05D},
      {48, "Europe 1", 50, 0x5D, 0xF05D},
      {50, "' \"", 52, 0x52, 0xF052},
      {51, "` ~", 53, 0x0E, 0xF00E},
      {62, "F7", 64, 0x83, 0xF083},
      {68, "Print Screen", 70, 0xE07C, 0xE0F07C},
      {69, "Scroll Lock", 71, 0x7E, 0xF07E},
      {70, "Insert", 73, 0xE070, 0xE0F070},
      {97, "Europe 2", 100, 0x61, 0xF061},
      {98, "App", 101, 0xE02F, 0xE0F02F},
      {99, "Keyboard Power", 102, 0xE037, 0xE0F037},
      {100, "Keypad =", 103, 0x0F, 0xF00F},
      {101, "F13", 104, 0x08, 0xF008},
      {112, "F24", 115, 0x5F, 0xF05F},
      {113, "Left Control", 224, 0x14, 0xF014},
      {120, "Right GUI", 231, 0xE027, 0xE0F027},
  };
  for (const Row& c : cases) {
    const keyconvtab_t& key = keyconvtab[c.index];
    EXPECT_STREQ(key.name, c.name) << "row " << c.index;
    EXPECT_EQ(key.usage, c.usage) << "row " << c.index;
    EXPECT_EQ(key.ps2make, c.make) << "row " << c.index;
    EXPECT_EQ(key.ps2break, c.brk) << "row " << c.index;
  }
  // F13 to F24 in order.
  const std::uint32_t f13_to_f24[] = {0x08, 0x10, 0x18, 0x20, 0x28, 0x30, 0x38, 0x40, 0x48, 0x50, 0x57, 0x5F};
  // These are rows 101 to 112. The make codes climb by 8 up to 50 for F22, then by 7 and 8, so
  // they are listed and not calculated.
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(keyconvtab[101 + i].name, "F" + std::to_string(13 + i));
    EXPECT_EQ(keyconvtab[101 + i].ps2make, f13_to_f24[i]) << "F" << 13 + i;
  }
}

TEST(KeyIndexOfUsage, EveryUsageGivesItsRow) {
  for (int row = 0; row < kKeyCount; ++row) EXPECT_EQ(KeyIndexOfUsage(keyconvtab[row].usage), row);
}

TEST(KeyIndexOfUsage, CodesOfNoRowGiveRowZero) {
  // 104 has the low byte of usage 4, so a lookup that cut codes down to a byte would give row 2
  // here.
  std::set<std::int32_t> unused = {2, 3, 72, -1, 256, 0x104};
  for (std::int32_t code = 116; code <= 223; ++code) unused.insert(code);
  for (std::int32_t code = 232; code <= 255; ++code) unused.insert(code);
  // Row 0 is also the true answer for code 0, so the result alone does not tell an unknown code
  // from that one.
  for (std::int32_t code : unused) EXPECT_EQ(KeyIndexOfUsage(code), 0) << "code " << code;
  // Together with the table's own codes that is every byte.
  std::set<std::int32_t> all = unused;
  // The unused codes within a byte number 3 + 108 + 24 = 135, which leaves 121 for the table's
  // rows.
  for (int row = 0; row < kKeyCount; ++row) all.insert(keyconvtab[row].usage);
  for (std::int32_t code = 0; code < 256; ++code) EXPECT_TRUE(all.count(code)) << "code " << code;
}

}  // namespace
}  // namespace varnix
