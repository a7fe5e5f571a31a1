// The window's menu bar as data, shared by the Qt and Win32 windows: each
// menu's caption and its items in order, each item with the command it
// runs, its caption (with "&" before the mnemonic letter) and its shortcut
// in the portable form "Ctrl+Shift+S", "F1". Both windows build their menu
// bar and their keyboard shortcuts from this one table and run each command
// through one switch of their own.
//
// To add an entry (Edit > Undo, Adapter > Test joystick, File > Examples):
// 1. add its WindowCommand below;
// 2. add a row for it to the menu it belongs in (window_menu.cpp; a new menu
//    is one more Menu there);
// 3. handle the command in MainWindow::RunCommand in ui/qt/main_window.cpp
//    and in ui/win32/main_form.cpp: the compiler names every switch that
//    does not handle it yet.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnix {

enum class WindowCommand {
  Open,
  Save,
  SaveAs,
  Quit,
  Read,
  Write,
  Verify,
  Documentation,
  KeyNames,
  About,
  Undo,
  Redo,
  Examples,      // a submenu of the example setups by their titles, built by each window
  TestJoystick,
};

struct MenuItem {
  WindowCommand command;
  std::string_view caption;   // "&Open…": "&" marks the mnemonic
  std::string_view shortcut;  // "Ctrl+O", "F1"; "" for none
  // Whether it can be used while a transaction runs (the help), or waits
  // until the transaction has ended (everything that changes or moves the
  // configuration).
  bool during_transfer = false;
  bool separator_before = false;
};

struct Menu {
  std::string_view caption;  // "&File"
  std::vector<MenuItem> items;
};

// The menu bar, left to right.
const std::vector<Menu>& WindowMenus();

// The row of a command, or nullptr.
const MenuItem* FindMenuItem(WindowCommand command);

// A shortcut taken apart, for a toolkit that wants its parts (Win32's
// accelerators): the modifiers, and a letter 'A' to 'Z', a digit, or a
// function key 1 to 24.
struct ShortcutKeys {
  bool ctrl = false, shift = false, alt = false;
  char letter = 0;       // 'A'..'Z', '0'..'9'; 0 for a function key
  int function_key = 0;  // 1..24; 0 for a letter
  friend bool operator==(const ShortcutKeys&, const ShortcutKeys&) = default;
};
// Nothing for "" or a form that is not one of those.
std::optional<ShortcutKeys> ParseShortcut(std::string_view shortcut);

// A caption without its mnemonic mark: "&Open…" -> "Open…" ("&&" is one "&").
std::string WithoutMnemonic(std::string_view caption);

// The Help menu's texts.
// The About box: the program, its version, its licence and where it lives.
std::string AboutText();
// Where the manual is: the installed one first, else the project's pages.
inline constexpr std::string_view kProjectAddress = "https://github.com/varnixcfg/varnixcfg";
inline constexpr std::string_view kOnlineManual = "https://github.com/varnixcfg/varnixcfg/blob/main/README.md";
// Where an installed manual may be, for the program that lives in folder
// program_dir, most likely first: beside the program (the Windows ZIP), in
// the documentation folder of the installation it belongs to, in the system's.
// A front end opens the first that exists, else kOnlineManual.
std::vector<std::string> ManualPlaces(const std::string& program_dir);

}  // namespace varnix
