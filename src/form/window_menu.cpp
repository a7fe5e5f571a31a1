#include "form/window_menu.h"

#include <cctype>

namespace varnix {

const std::vector<Menu>& WindowMenus() {
  static const std::vector<Menu> menus = {
      {"&File",
       {
           {WindowCommand::Open, "&Open\u2026", "Ctrl+O"},
           {WindowCommand::Examples, "E&xamples", ""},
           {WindowCommand::Save, "&Save", "Ctrl+S"},
           {WindowCommand::SaveAs, "Save &As\u2026", "Ctrl+Shift+S"},
           {WindowCommand::Quit, "&Quit", "Ctrl+Q", true, true},
       }},
      {"&Edit",
       {
           {WindowCommand::Undo, "&Undo", "Ctrl+Z"},
           {WindowCommand::Redo, "&Redo", "Ctrl+Shift+Z"},
       }},
      {"&Adapter",
       {
           {WindowCommand::Read, "&Read", ""},
           {WindowCommand::Write, "&Write", ""},
           {WindowCommand::Verify, "&Verify", ""},
           {WindowCommand::TestJoystick, "&Test joystick", "Ctrl+T", false, true},
       }},
      {"&Help",
       {
           {WindowCommand::Documentation, "&Documentation", "F1", true},
           {WindowCommand::KeyNames, "&Key names", "", true},
           {WindowCommand::About, "&About varnixcfg", "", true, true},
       }},
  };
  return menus;
}

const MenuItem* FindMenuItem(WindowCommand command) {
  for (const Menu& menu : WindowMenus())
    for (const MenuItem& item : menu.items)
      if (item.command == command) return &item;
  return nullptr;
}

std::optional<ShortcutKeys> ParseShortcut(std::string_view shortcut) {
  if (shortcut.empty()) return std::nullopt;
  ShortcutKeys keys;
  while (true) {
    const std::size_t plus = shortcut.find('+');
    if (plus == std::string_view::npos || plus + 1 == shortcut.size()) break;
    const std::string_view modifier = shortcut.substr(0, plus);
    if (modifier == "Ctrl") {
      keys.ctrl = true;
    } else if (modifier == "Shift") {
      keys.shift = true;
    } else if (modifier == "Alt") {
      keys.alt = true;
    } else {
      return std::nullopt;
    }
    shortcut.remove_prefix(plus + 1);
  }
  if (shortcut.size() == 1 && (std::isupper(static_cast<unsigned char>(shortcut[0])) ||
                               std::isdigit(static_cast<unsigned char>(shortcut[0])))) {
    keys.letter = shortcut[0];
    return keys;
  }
  if (shortcut.size() >= 2 && shortcut.size() <= 3 && shortcut[0] == 'F') {
    int n = 0;
    for (char c : shortcut.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 24) return std::nullopt;
    keys.function_key = n;
    return keys;
  }
  return std::nullopt;
}

std::string WithoutMnemonic(std::string_view caption) {
  std::string text;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&' && i + 1 < caption.size()) ++i;
    text += caption[i];
  }
  return text;
}

std::string AboutText() {
  return std::string("varnixcfg ") + VARNIX_VERSION +
         "\n\nConfigures the VARNIX joystick adapter: which key each pin of its two ports gives.\n\n"
         "MIT License. Copyright (c) 2026 The varnixcfg authors.\n\n" +
         std::string(kProjectAddress);
}

std::vector<std::string> ManualPlaces(const std::string& program_dir) {
  const std::string dir = program_dir.empty() ? "." : program_dir;
  return {dir + "/README.md", dir + "/../share/doc/varnixcfg/README.md", "/usr/share/doc/varnixcfg/README.md"};
}

}  // namespace varnix
