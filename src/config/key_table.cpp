/*
 * Holds the one table that links a pin list entry, a key's name and the code the adapter is sent,
 * and turns such a code back into its row. The row number is the shared currency: the pin lists
 * are filled row by row, so entry k of a list is row k, and configurations and profiles store that
 * number. Going from entry to code is a plain array access, while the way back goes through
 * KeyIndexOfUsage. The data is constant, so calls need no order and share nothing that changes.
 * Moving a row changes the meaning of every stored index from there on.
 */
#include "config/key_table.h"

namespace varnix {

// One row per key index, in the order the pin lists show them. usage is the
// key's HID Keyboard/Keypad usage ID (the byte the adapter receives); the PS/2
// set 2 make and break sequences are kept with each key for reference only.
// Break is the make sequence with F0 before its last byte; Print Screen keeps
// only its base sequence, without the E0 12 / E0 F0 12 wrapped around it.
const keyconvtab_t keyconvtab[kKeyCount] = {
    // name              usage make    break         key index
    {"not used",         0,   0,      0},         // 0
    {"Power 5V",         1,   0,      0},         // 1
    {"a A",              4,   0x1C,   0xF01C},    // 2
    {"b B",              5,   0x32,   0xF032},    // 3
    {"c C",              6,   0x21,   0xF021},    // 4
    {"d D",              7,   0x23,   0xF023},    // 5
    {"e E",              8,   0x24,   0xF024},    // 6
    {"f F",              9,   0x2B,   0xF02B},    // 7
    {"g G",              10,  0x34,   0xF034},    // 8
    {"h H",              11,  0x33,   0xF033},    // 9
    {"i I",              12,  0x43,   0xF043},    // 10
    {"j J",              13,  0x3B,   0xF03B},    // 11
    {"k K",              14,  0x42,   0xF042},    // 12
    {"l L",              15,  0x4B,   0xF04B},    // 13
    {"m M",              16,  0x3A,   0xF03A},    // 14
    {"n N",              17,  0x31,   0xF031},    // 15
    {"o O",              18,  0x44,   0xF044},    // 16
    {"p P",              19,  0x4D,   0xF04D},    // 17
    {"q Q",              20,  0x15,   0xF015},    // 18
    {"r R",              21,  0x2D,   0xF02D},    // 19
    {"s S",              22,  0x1B,   0xF01B},    // 20
    {"t T",              23,  0x2C,   0xF02C},    // 21
    {"u U",              24,  0x3C,   0xF03C},    // 22
    {"v V",              25,  0x2A,   0xF02A},    // 23
    {"w W",              26,  0x1D,   0xF01D},    // 24
    {"x X",              27,  0x22,   0xF022},    // 25
    {"y Y",              28,  0x35,   0xF035},    // 26
    {"z Z",              29,  0x1A,   0xF01A},    // 27
    {"1 !",              30,  0x16,   0xF016},    // 28
    {"2 @",              31,  0x1E,   0xF01E},    // 29
    {"3 #",              32,  0x26,   0xF026},    // 30
    {"4 $",              33,  0x25,   0xF025},    // 31
    {"5 %",              34,  0x2E,   0xF02E},    // 32
    {"6 ^",              35,  0x36,   0xF036},    // 33
    {"7 &",              36,  0x3D,   0xF03D},    // 34
    {"8 *",              37,  0x3E,   0xF03E},    // 35
    {"9 (",              38,  0x46,   0xF046},    // 36
    {"0 )",              39,  0x45,   0xF045},    // 37
    {"Return",           40,  0x5A,   0xF05A},    // 38
    {"Escape",           41,  0x76,   0xF076},    // 39
    {"Backspace",        42,  0x66,   0xF066},    // 40
    {"Tab",              43,  0x0D,   0xF00D},    // 41
    {"Space",            44,  0x29,   0xF029},    // 42
    {"- _",              45,  0x4E,   0xF04E},    // 43
    {"= +",              46,  0x55,   0xF055},    // 44
    {"[ {",              47,  0x54,   0xF054},    // 45
    {"] }",              48,  0x5B,   0xF05B},    // 46
    {"\\ |",             49,  0x5D,   0xF05D},    // 47
    {"Europe 1",         50,  0x5D,   0xF05D},    // 48
    {"; :",              51,  0x4C,   0xF04C},    // 49
    {"' \"",             52,  0x52,   0xF052},    // 50
    {"` ~",              53,  0x0E,   0xF00E},    // 51
    {", <",              54,  0x41,   0xF041},    // 52
    {". >",              55,  0x49,   0xF049},    // 53
    {"/ ?",              56,  0x4A,   0xF04A},    // 54
    {"Caps Lock",        57,  0x58,   0xF058},    // 55
    {"F1",               58,  0x05,   0xF005},    // 56
    {"F2",               59,  0x06,   0xF006},    // 57
    {"F3",               60,  0x04,   0xF004},    // 58
    {"F4",               61,  0x0C,   0xF00C},    // 59
    {"F5",               62,  0x03,   0xF003},    // 60
    {"F6",               63,  0x0B,   0xF00B},    // 61
    {"F7",               64,  0x83,   0xF083},    // 62
    {"F8",               65,  0x0A,   0xF00A},    // 63
    {"F9",               66,  0x01,   0xF001},    // 64
    {"F10",              67,  0x09,   0xF009},    // 65
    {"F11",              68,  0x78,   0xF078},    // 66
    {"F12",              69,  0x07,   0xF007},    // 67
    {"Print Screen",     70,  0xE07C, 0xE0F07C},  // 68
    {"Scroll Lock",      71,  0x7E,   0xF07E},    // 69
    {"Insert",           73,  0xE070, 0xE0F070},  // 70
    {"Home",             74,  0xE06C, 0xE0F06C},  // 71
    {"Page Up",          75,  0xE07D, 0xE0F07D},  // 72
    {"Delete",           76,  0xE071, 0xE0F071},  // 73
    {"End",              77,  0xE069, 0xE0F069},  // 74
    {"Page Down",        78,  0xE07A, 0xE0F07A},  // 75
    {"Right Arrow",      79,  0xE074, 0xE0F074},  // 76
    {"Left Arrow",       80,  0xE06B, 0xE0F06B},  // 77
    {"Down Arrow",       81,  0xE072, 0xE0F072},  // 78
    {"Up Arrow",         82,  0xE075, 0xE0F075},  // 79
    {"Num Lock",         83,  0x77,   0xF077},    // 80
    {"Keypad /",         84,  0xE04A, 0xE0F04A},  // 81
    {"Keypad *",         85,  0x7C,   0xF07C},    // 82
    {"Keypad -",         86,  0x7B,   0xF07B},    // 83
    {"Keypad +",         87,  0x79,   0xF079},    // 84
    {"Keypad Enter",     88,  0xE05A, 0xE0F05A},  // 85
    {"Keypad 1 End",     89,  0x69,   0xF069},    // 86
    {"Keypad 2 Down",    90,  0x72,   0xF072},    // 87
    {"Keypad 3 PageDn",  91,  0x7A,   0xF07A},    // 88
    {"Keypad 4 Left",    92,  0x6B,   0xF06B},    // 89
    {"Keypad 5",         93,  0x73,   0xF073},    // 90
    {"Keypad 6 Right",   94,  0x74,   0xF074},    // 91
    {"Keypad 7 Home",    95,  0x6C,   0xF06C},    // 92
    {"Keypad 8 Up",      96,  0x75,   0xF075},    // 93
    {"Keypad 9 PageUp",  97,  0x7D,   0xF07D},    // 94
    {"Keypad 0 Insert",  98,  0x70,   0xF070},    // 95
    {"Keypad . Delete",  99,  0x71,   0xF071},    // 96
    {"Europe 2",         100, 0x61,   0xF061},    // 97
    {"App",              101, 0xE02F, 0xE0F02F},  // 98
    {"Keyboard Power",   102, 0xE037, 0xE0F037},  // 99
    {"Keypad =",         103, 0x0F,   0xF00F},    // 100
    {"F13",              104, 0x08,   0xF008},    // 101
    {"F14",              105, 0x10,   0xF010},    // 102
    {"F15",              106, 0x18,   0xF018},    // 103
    {"F16",              107, 0x20,   0xF020},    // 104
    {"F17",              108, 0x28,   0xF028},    // 105
    {"F18",              109, 0x30,   0xF030},    // 106
    {"F19",              110, 0x38,   0xF038},    // 107
    {"F20",              111, 0x40,   0xF040},    // 108
    {"F21",              112, 0x48,   0xF048},    // 109
    {"F22",              113, 0x50,   0xF050},    // 110
    {"F23",              114, 0x57,   0xF057},    // 111
    {"F24",              115, 0x5F,   0xF05F},    // 112
    {"Left Control",     224, 0x14,   0xF014},    // 113
    {"Left Shift",       225, 0x12,   0xF012},    // 114
    {"Left Alt",         226, 0x11,   0xF011},    // 115
    {"Left GUI",         227, 0xE01F, 0xE0F01F},  // 116
    {"Right Control",    228, 0xE014, 0xE0F014},  // 117
    {"Right Shift",      229, 0x59,   0xF059},    // 118
    {"Right Alt",        230, 0xE011, 0xE0F011},  // 119
    {"Right GUI",        231, 0xE027, 0xE0F027},  // 120
};

// Searches instead of computing the row, because the usage IDs have gaps: usages 4 to 71 sit at
// usage - 2, 73 to 115 at usage - 3, and 224 to 231 at usage - 111. Code 44 thus gives row 42
// "Space", and code 224 gives row 113 "Left Control". The comparison is on the full signed value,
// so a byte from 0x80 up has to arrive as 128 to 255: sign-extended, 0xE0 would be -32 and match
// no row. Any argument is accepted, negative or above 255 included, since it is only compared and
// never used as an index.
int KeyIndexOfUsage(std::int32_t code) {
  // Starting from row 0 makes an unknown code read as "not used", which is an entry that exists in
  // each pin list, so the result can be selected or used as an index into keyconvtab without a
  // range check. Codes 2, 3 and 72, for instance, match no row and end here.
  int result = 0;
  // The walk goes on after a match, so the highest matching row would win. At present the usages
  // in the table are all different, and the direction makes no difference. It starts to matter
  // when a row is added with a usage already present: the later row would then be returned for
  // that code. It also matters for kKeyCount: raised without adding a row, it leaves a zero-filled
  // last row whose usage is 0, and code 0 would then give that row instead of row 0. Too many rows
  // for kKeyCount do not compile.
  for (int i = 0; i < kKeyCount; ++i)
    if (keyconvtab[i].usage == code) result = i;
  // A result of 0 has two meanings: code was 0, or no row has it. A caller that must tell them
  // apart can compare keyconvtab[result].usage with code: for code 72 the result is 0 and the
  // usage there is 0, so they differ.
  return result;
}

}  // namespace varnix
