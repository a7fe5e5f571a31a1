// The user's side of the Windows end-to-end tests: child processes (the
// program and the emulator), and a probe that finds the running program's
// window and controls by the ids the window itself uses (ui/win32/
// control_ids.h), reads them with ordinary window messages and drives them as
// a user would: button clicks, characters typed into a list's field, arrow
// keys. Everything goes through the window system, across processes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace varnix::win32test {

// A Windows path for a program built here: the environment variable env when
// set, else the build's own path, whose root wine serves as drive Z:.
std::wstring ProgramPath(const char* env, const char* build_path);

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { Kill(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts exe with the argument text args; with capture, its standard output
  // comes to ReadLine. A thread drains it all along: a child that writes to
  // a full pipe would stop in the middle of a transfer.
  bool Start(const std::wstring& exe, const std::wstring& args, bool capture);
  // One line of its output without the line end (wine's console ends lines
  // with CR LF), waiting at most timeout_ms.
  bool ReadLine(std::string& line, DWORD timeout_ms);
  // Waits for the process to end; its exit code in code.
  bool WaitExit(DWORD timeout_ms, DWORD& code);
  bool Running() const;
  void Kill();
  DWORD pid() const { return info_.dwProcessId; }

 private:
  PROCESS_INFORMATION info_{};
  HANDLE output_ = nullptr;
  std::thread reader_;
  std::mutex mutex_;
  std::string pending_;  // read from the pipe, not yet taken by ReadLine
};

// Polls condition every 10 ms until it holds or timeout_ms pass.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeout_ms);

// A file in the temporary folder, its name made unique to this process.
std::wstring TempFilePath(const std::wstring& name);
std::string FileText(const std::wstring& path);
bool WriteFileText(const std::wstring& path, std::string_view text);

// True under wine (which some tests need, see there).
bool UnderWine();

// A dialog box of process pid, seen from outside: a message box or a file
// dialog, found by its caption.
class DialogProbe {
 public:
  // Waits for a visible dialog box of pid with that caption.
  static HWND WaitFor(DWORD pid, std::wstring_view caption, DWORD timeout_ms);
  // The same, when none is to come: true when none shows within wait_ms.
  static bool NoneFor(DWORD pid, std::wstring_view caption, DWORD wait_ms);
  // A message box's text.
  static std::string Text(HWND box);
  // A click on the button with that id (IDOK ...).
  static void Press(HWND dialog, int id);
  // In a file dialog: the file name typed into its field, and Open or Save.
  static void ChooseFile(HWND dialog, const std::wstring& path);
};

// The running program's main window, seen from outside.
class FormProbe {
 public:
  // Waits for a visible window of the main window's class and caption.
  static HWND WaitForForm(DWORD timeout_ms);
  explicit FormProbe(HWND form) : form_(form) {}

  HWND form() const { return form_; }
  HWND Control(std::string_view name) const;
  // Position and size in the window's client coordinates.
  RECT ClientRect(std::string_view name) const;
  std::string Text(std::string_view name) const;  // caption, a list's field, the memo
  bool Enabled(std::string_view name) const;
  bool Visible(std::string_view name) const;
  int Index(std::string_view list) const;
  int Count(std::string_view list) const;
  std::string Entry(std::string_view list, int index) const;
  int Progress(std::string_view gauge) const;
  COLORREF Color(std::string_view gauge) const;
  std::vector<std::string> Log() const;  // the lines of Memo1

  // A click on a button, posted as the button's own click.
  void Click(std::string_view button) const;
  // Characters typed into a list's field, one by one ('\b' is Backspace);
  // from_start: into the field as the Tab key enters it, all text selected,
  // else where the previous typing left off.
  void Type(std::string_view list, std::wstring_view text, bool from_start = true) const;
  // A key pressed in a list's field (VK_DOWN ...).
  void Key(std::string_view list, UINT vk) const;
  // The highlighted part of a list's field.
  std::string Highlighted(std::string_view list) const;
  // A key with Ctrl (and Shift) held, as the keyboard sends it to the
  // window in front, which this one is made first.
  void CtrlKey(UINT vk, bool shift = false) const;
  // A key alone (F1), the same way.
  void Key(UINT vk) const;
  // The status line's text, and the window's title.
  std::string StatusLine() const;
  std::string Title() const;
  // The window's context menu, as a right click at its client point (x, y)
  // asks for it; then the item'th of its items (from 0) chosen with the
  // keyboard.
  bool ChooseFromContextMenu(int x, int y, int item) const;
  // Files dropped onto the window, as the system hands them over.
  void Drop(DWORD pid, const std::vector<std::wstring>& paths) const;
  // The selected entry of every list, in the layout's order.
  std::vector<int> Selections() const;

  // Waits until a transaction has started (its buttons disabled) and then
  // until it has ended: buttons enabled again and the gauge no longer navy.
  bool WaitForTransaction(std::string_view gauge, DWORD timeout_ms) const;

 private:
  HWND form_;
};

}  // namespace varnix::win32test
