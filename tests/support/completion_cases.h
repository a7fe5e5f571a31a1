// Keystroke sequences for the lists' typing completion, with what the field
// and the list show afterwards. The core's model runs all of them; the Qt and
// Win32 window tests run them through the real lists, so both windows are
// shown to follow the one rule.
//
// Each case starts from the list as the window starts (entry 0 selected),
// optionally picks an entry, then enters the field as the Tab key does (all
// of its text highlighted) and presses the keys. In keys, a printable
// character is typed; the control characters stand for keys:
#pragma once

#include <ostream>
#include <string_view>

namespace varnix::completion_cases {

inline constexpr char kBackspace = '\b';
inline constexpr char kDelete = '\x7f';
inline constexpr char kHome = '\x01';
inline constexpr char kEnd = '\x05';
inline constexpr char kLeft = '\x02';
inline constexpr char kRight = '\x06';

struct Case {
  const char* name;
  const char* list;
  int pick;          // the entry picked before the keys; -1 for none
  const char* keys;  // typed, with the keys above
  const char* text;  // what the field shows afterwards
  const char* highlight;  // its highlighted part
  int selected;      // the selected entry, -1 for none
};

inline std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

// Joy1Type: 0 "Custom", 1 "Amstrad CPC", 2 "Atari / Commodore C64",
// 3 "MSX / Sharp MZ800", 4 "Multiplatform". CB11: 0 and 1 "not used",
// 20 "s S", 42 "Space".
inline constexpr Case kCases[] = {
    // Typing at the end completes, in the letters as typed.
    {"FirstLetterCompletes", "CB11", -1, "s", "s S", " S", 20},
    {"NextLetterCompletesFurther", "CB11", -1, "sp", "space", "ace", 42},
    {"TypedCaseKept", "Joy1Type", -1, "AT", "ATari / Commodore C64", "ari / Commodore C64", 2},
    {"UpperCaseTyped", "CB11", -1, "SP", "SPace", "ace", 42},
    {"WholeEntryTyped", "CB11", -1, "space", "space", "", 42},
    {"FirstOfTwoEqualEntries", "CB11", -1, "NOT", "NOT used", " used", 0},
    {"NoEntryMatches", "CB11", -1, "spx", "spx", "", -1},
    {"TypedOverTheCompletion", "Joy1Type", -1, "mu", "multiplatform", "ltiplatform", 4},
    // Backspace and Delete over the completion remove just it: the typed text
    // stays, and no entry is selected until the field reads one.
    {"BackspaceRemovesTheCompletion", "CB11", -1, "sp\b", "sp", "", -1},
    {"BackspaceLeavesAPrefixUnselected", "Joy1Type", -1, "m\b", "m", "", -1},
    {"BackspaceTwice", "CB11", -1, "sp\b\b", "s", "", -1},
    {"DeleteRemovesTheCompletion", "CB11", -1, "sp\x7f", "sp", "", -1},
    {"DeleteAtTheEndChangesNothing", "CB11", -1, "sp\x7f\x7f", "sp", "", -1},
    {"TypingAgainCompletesAgain", "CB11", -1, "sp\ba", "space", "ce", 42},
    {"BackspaceBackToAnEntry", "Joy1Type", -1, "msx / sharp mz800x\b", "msx / sharp mz800", "", 3},
    {"BackspaceOverTheTypedText", "CB11", -1, "spx\b", "sp", "", -1},
    // An empty field selects nothing.
    {"EmptyField", "Joy1Type", -1, "\b", "", "", -1},
    {"EmptyFieldByDelete", "CB11", -1, "\x7f", "", "", -1},
    // Typing with text after the caret keeps that text and completes nothing.
    {"TypingInTheMiddleKeepsTheRest", "CB11", -1, "spce\x02\x02" "a", "space", "", 42},
    {"TypingAtTheStart", "CB11", -1, "sp\x01x", "xspace", "", -1},
    {"DeleteInTheMiddle", "CB11", -1, "spxace\x01\x06\x06\x7f", "space", "", 42},
    {"BackspaceInTheMiddle", "Joy1Type", -1, "cux\x02\b", "cx", "", -1},
    {"EndThenTyping", "CB11", -1, "s\x01\x05x", "s Sx", "", -1},
    // A pick selects the entry and shows its text.
    {"Pick", "Joy1Type", 3, "", "MSX / Sharp MZ800", "MSX / Sharp MZ800", 3},
    {"PickThenBackspace", "CB11", 42, "\x05\b", "Spac", "", -1},
    {"PickTheSecondOfTwoEqualEntries", "CB11", 1, "", "not used", "not used", 1},
    {"PickThenTypeOverIt", "Joy1Type", 4, "a", "amstrad CPC", "mstrad CPC", 1},
};

}  // namespace varnix::completion_cases
