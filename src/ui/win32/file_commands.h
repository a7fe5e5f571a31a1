// Loading and saving configuration files in the Win32 window: the File
// menu's Open, Save and Save As with the system's file dialogs, Open and
// Save As in a context menu on the window, and a file dropped onto the
// window. Save writes the open file; a configuration that a Write would
// refuse is saved only when the user says so. None of them while a
// transaction runs: a file loaded then would change what it sends or
// compares, and a dialog or a menu, which runs its own loop until it is
// closed, would hold up the transfer's waits. So the refusal is told in a box
// of its own, which the transfer does not wait for.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace varnix::win32 {

class MainWindow;

// The context menu's two items' command ids: below the controls' ids, above
// those of the dialog keys.
inline constexpr int kOpenConfigurationCommand = 101;
inline constexpr int kSaveConfigurationCommand = 102;

class FileCommands {
 public:
  // form's window must exist: it is made to accept dropped files.
  explicit FileCommands(MainWindow& form);
  ~FileCommands();
  FileCommands(const FileCommands&) = delete;
  FileCommands& operator=(const FileCommands&) = delete;

  // The window's messages that belong here: the context menu's two
  // commands, the context menu, a drop. True when handled, with the window
  // procedure's result.
  bool OnMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result);

  // What the File menu does. Save and SaveAs: true when saved.
  void Open();
  bool Save();
  bool SaveAs();
  // Loads path (a file given at start, dropped or chosen).
  // example: an example setup, which the window keeps as no open file.
  void Load(const std::string& path, bool example = false);

 private:
  bool SaveTo(const std::string& path);
  void Drop(HDROP drop);
  // where: the click's screen position, -1 from the keyboard.
  void ShowMenu(LPARAM where);
  // False while a dialog of the window's is open; false, and the refusal
  // told, while a transaction runs.
  bool Idle();
  void Tell(UINT icon, const std::string& text) const;

  MainWindow& form_;
};

}  // namespace varnix::win32
