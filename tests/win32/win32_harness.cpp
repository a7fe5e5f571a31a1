#include "win32_harness.h"

#include <shlobj.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "form/form_layout.h"
#include "ui/win32/control_ids.h"
#include "ui/win32/win32_text.h"

namespace varnix::win32test {

using win32::Narrow;
using win32::Widen;

namespace {

constexpr UINT kSendTimeoutMs = 5000;

// The time limit keeps a hung program from blocking the test. Without a reply the result stays 0,
// which looks the same as a reply of 0.
LRESULT Send(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  DWORD_PTR result = 0;
  SendMessageTimeoutW(hwnd, message, wparam, lparam, SMTO_NORMAL, kSendTimeoutMs, &result);
  return static_cast<LRESULT>(result);
}

// WM_GETTEXT is sent because GetWindowTextW cannot fetch the text of a control in another process.
// The zeroed buffer is two characters longer than the text, so a text of 5 gets 7 and stays
// terminated.
std::string TextOf(HWND hwnd) {
  if (!hwnd) return {};
  const LRESULT n = Send(hwnd, WM_GETTEXTLENGTH, 0, 0);
  std::vector<wchar_t> buffer(static_cast<std::size_t>(n) + 2, L'\0');
  Send(hwnd, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
  return Narrow(buffer.data());
}

// A null combo must be stopped here: FindWindowExW takes a null parent as the desktop and would
// search the top-level windows.
HWND FieldOf(HWND combo) { return combo ? FindWindowExW(combo, nullptr, L"Edit", nullptr) : nullptr; }

// A visible top-level window of pid with that class and caption (any caption
// when caption is null).
HWND FindTopLevel(DWORD pid, const wchar_t* window_class, const wchar_t* caption) {
  // EnumWindows hands its callback a single parameter, so the criteria and the result travel
  // together in this struct. The callback returns TRUE to go on and FALSE to stop at the first
  // match.
  struct Search {
    DWORD pid;
    const wchar_t* window_class;
    const wchar_t* caption;
    HWND found;
  } search{pid, window_class, caption, nullptr};
  EnumWindows(
      [](HWND hwnd, LPARAM param) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(param);
        DWORD owner_pid = 0;
        GetWindowThreadProcessId(hwnd, &owner_pid);
        if (owner_pid != s.pid || !IsWindowVisible(hwnd)) return TRUE;
        wchar_t name[64] = {}, text[256] = {};
        GetClassNameW(hwnd, name, 64);
        GetWindowTextW(hwnd, text, 256);
        if (std::wstring_view(name) != s.window_class) return TRUE;
        if (s.caption && std::wstring_view(text) != s.caption) return TRUE;
        s.found = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The key goes to whichever window has the keyboard focus, not to a chosen one, so the caller
// brings its window to the front first.
void SendKey(WORD vk, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &input, sizeof input);
}

}  // namespace

std::wstring ProgramPath(const char* env, const char* build_path) {
  if (const char* set = std::getenv(env); set && *set) return Widen(set);
  // Wine maps drive Z: to the root of the Unix file system, so /build/app.exe becomes
  // Z:\build\app.exe. A variable that is set but empty counts as not set.
  std::wstring path = L"Z:" + Widen(build_path);
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

bool ChildProcess::Start(const std::wstring& exe, const std::wstring& args, bool capture) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  HANDLE write_end = nullptr;
  if (capture) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&output_, &write_end, &inherit, 0)) return false;
    // The pipe is created with both ends inheritable; only the write end is meant for the child,
    // so the read end is taken out.
    SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  }
  // CreateProcessW may write into the command line, so it gets a buffer of its own. The quotes
  // keep a program path with spaces in one piece.
  std::wstring command = L"\"" + exe + L"\" " + args;
  const BOOL ok = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, capture ? TRUE : FALSE,
                                 CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info_);
  // The child has its own copy of the write end by now. If this one stayed open, the pipe would
  // never report its end, and the join in Kill would wait forever.
  if (write_end) CloseHandle(write_end);
  if (ok && output_) {
    // Reading all the time keeps the child from blocking on a full pipe while the test does
    // something else. The thread uses this object, which must therefore stay in place until Kill
    // has joined it.
    reader_ = std::thread([this] {
      char chunk[4096];
      DWORD got = 0;
      while (ReadFile(output_, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.append(chunk, got);
      }
    });
  }
  return ok != FALSE;
}

// The buffer is looked at before the time, so a timeout of 0 still takes a line that is ready,
// also after Kill. Text without a line end stays in the buffer: from "a\r\nb" the first call gives
// "a" and the next one fails.
bool ChildProcess::ReadLine(std::string& line, DWORD timeout_ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const std::size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        line = pending_.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pending_.erase(0, end + 1);
        return true;
      }
    }
    if (!output_ || GetTickCount() - start >= timeout_ms) return false;
    Sleep(10);
  }
}

// On false, whether the child was not started or is still running, code is left untouched. The
// handle stays open, so waiting again is possible.
bool ChildProcess::WaitExit(DWORD timeout_ms, DWORD& code) {
  if (!info_.hProcess) return false;
  if (WaitForSingleObject(info_.hProcess, timeout_ms) != WAIT_OBJECT_0) return false;
  GetExitCodeProcess(info_.hProcess, &code);
  return true;
}

bool ChildProcess::Running() const {
  return info_.hProcess && WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT;
}

void ChildProcess::Kill() {
  if (info_.hProcess) {
    if (Running()) {
      TerminateProcess(info_.hProcess, 99);
      WaitForSingleObject(info_.hProcess, 5000);
    }
    CloseHandle(info_.hProcess);
    CloseHandle(info_.hThread);
    // With the handles cleared, a second Kill finds nothing left to do.
    info_ = {};
  }
  // The child has gone, so the pipe has no writer left and the reader ends.
  if (reader_.joinable()) reader_.join();
  // The reader thread uses this handle, so it is closed only after the join.
  if (output_) {
    CloseHandle(output_);
    output_ = nullptr;
  }
}

// The condition is tested before the time, so one that holds at once succeeds even with a timeout
// of 0. The unsigned difference survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 32
// ms.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeout_ms) {
  const DWORD start = GetTickCount();
  while (!condition()) {
    if (GetTickCount() - start > timeout_ms) return false;
    Sleep(10);
  }
  return true;
}

std::wstring TempFilePath(const std::wstring& name) {
  wchar_t folder[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, folder);
  // The process id keeps test programs that run at the same time from sharing a file.
  return std::wstring(folder) + L"varnix-" + std::to_wstring(GetCurrentProcessId()) + L"-" + name;
}

// A file that cannot be opened gives an empty string, so a caller can poll until text appears.
// Binary mode keeps the \r\n line ends as they are on disk.
std::string FileText(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WriteFileText(const std::wstring& path, std::string_view text) {
  std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out);
}

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// #32770 is the system's window class for dialogs, message boxes included. The condition stores
// each handle it finds, so null remains only after a timeout.
HWND DialogProbe::WaitFor(DWORD pid, std::wstring_view caption, DWORD timeout_ms) {
  const std::wstring text(caption);
  HWND found = nullptr;
  WaitUntil([&] { return (found = FindTopLevel(pid, L"#32770", text.c_str())) != nullptr; }, timeout_ms);
  return found;
}

// True takes the whole wait_ms to reach, as it means that no such dialog appeared in that time;
// false comes as soon as one does.
bool DialogProbe::NoneFor(DWORD pid, std::wstring_view caption, DWORD wait_ms) {
  const std::wstring text(caption);
  return !WaitUntil([&] { return FindTopLevel(pid, L"#32770", text.c_str()) != nullptr; }, wait_ms);
}

// The text of a message box is its static control 0xFFFF.
std::string DialogProbe::Text(HWND box) { return TextOf(GetDlgItem(box, 0xFFFF)); }

void DialogProbe::Press(HWND dialog, int id) { PostMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

void DialogProbe::ChooseFile(HWND dialog, const std::wstring& path) {
  // The file name field: the edit of combo box cmb13 (0x47C) of the
  // Explorer-style dialog, or edit edt1 (0x480) of the older one.
  HWND field = nullptr;
  if (HWND combo = GetDlgItem(dialog, 0x47C)) {
    field = FindWindowExW(combo, nullptr, L"Edit", nullptr);
    // The extended combo box wraps an ordinary one that holds the edit, so the search goes one
    // level deeper if there is no edit directly inside.
    if (!field)
      if (HWND inner = FindWindowExW(combo, nullptr, L"ComboBox", nullptr))
        field = FindWindowExW(inner, nullptr, L"Edit", nullptr);
  }
  if (!field) field = GetDlgItem(dialog, 0x480);
  // Sent rather than posted, so the name is in the field before the click on OK is queued.
  Send(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
  Press(dialog, IDOK);
}

HWND FormProbe::WaitForForm(DWORD timeout_ms) {
  HWND form = nullptr;
  WaitUntil(
      [&] {
        form = FindWindowW(win32::kFormClassName, L"VARNIX configuration settings");
        return form && IsWindowVisible(form);
      },
      timeout_ms);
  // A window that exists but is still hidden at the timeout counts as not found.
  return form && IsWindowVisible(form) ? form : nullptr;
}

HWND FormProbe::Control(std::string_view name) const { return GetDlgItem(form_, win32::ControlId(name)); }

RECT FormProbe::ClientRect(std::string_view name) const {
  RECT r{};
  if (HWND w = Control(name)) {
    GetWindowRect(w, &r);
    // The rectangle is converted from screen to client coordinates as two points, its corners. For
    // a control that is not found it stays all zero.
    MapWindowPoints(HWND_DESKTOP, form_, reinterpret_cast<POINT*>(&r), 2);
  }
  return r;
}

std::string FormProbe::Text(std::string_view name) const { return TextOf(Control(name)); }
bool FormProbe::Enabled(std::string_view name) const { return IsWindowEnabled(Control(name)) != FALSE; }
bool FormProbe::Visible(std::string_view name) const { return IsWindowVisible(Control(name)) != FALSE; }

// With nothing selected the combo box answers CB_ERR, which is -1.
int FormProbe::Index(std::string_view list) const {
  return static_cast<int>(Send(Control(list), CB_GETCURSEL, 0, 0));
}

int FormProbe::Count(std::string_view list) const {
  return static_cast<int>(Send(Control(list), CB_GETCOUNT, 0, 0));
}

std::string FormProbe::Entry(std::string_view list, int index) const {
  HWND w = Control(list);
  const LRESULT n = Send(w, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  // An index outside the list gives CB_ERR here, and the text is not asked for. CB_GETLBTEXT takes
  // no buffer size, so the length has to be known first.
  if (n < 0) return {};
  std::vector<wchar_t> buffer(static_cast<std::size_t>(n) + 2, L'\0');
  Send(w, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer.data()));
  return Narrow(buffer.data());
}

int FormProbe::Progress(std::string_view gauge) const {
  return static_cast<int>(Send(Control(gauge), win32::kGaugeGetProgress, 0, 0));
}

COLORREF FormProbe::Color(std::string_view gauge) const {
  return static_cast<COLORREF>(Send(Control(gauge), win32::kGaugeGetColor, 0, 0));
}

// There is at least one line: an empty memo gives one empty string, so back() is valid. A text
// ending in \r\n gives an empty last line.
std::vector<std::string> FormProbe::Log() const {
  const std::string text = Text("Memo1");
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return lines;
}

void FormProbe::Click(std::string_view button) const { PostMessageW(Control(button), BM_CLICK, 0, 0); }

void FormProbe::Type(std::string_view list, std::wstring_view text, bool from_start) const {
  HWND field = FieldOf(Control(list));
  // As the Tab key leaves a field that takes the focus: all its text selected.
  if (from_start) Send(field, EM_SETSEL, 0, -1);
  // The characters go straight to the edit field, which needs no focus for them, and each is
  // handled before the next is sent.
  for (wchar_t ch : text) Send(field, WM_CHAR, ch, 1);
}

void FormProbe::Key(std::string_view list, UINT vk) const {
  HWND field = FieldOf(Control(list));
  Send(field, WM_KEYDOWN, vk, 1);
  Send(field, WM_KEYUP, vk, 0xC0000001);
}

std::string FormProbe::Highlighted(std::string_view list) const {
  HWND field = FieldOf(Control(list));
  // The result holds both ends (the pointer arguments would not cross processes).
  const LRESULT range = Send(field, EM_GETSEL, 0, 0);
  // The low word is the start and the high word the end: 0x00050002 in "Space" selects "ace". The
  // check below keeps substr within the text.
  const std::size_t start = LOWORD(range), end = HIWORD(range);
  const std::string text = TextOf(field);
  if (start > end || end > text.size()) return {};
  return text.substr(start, end - start);
}

void FormProbe::CtrlKey(UINT vk, bool shift) const {
  SetForegroundWindow(form_);
  WaitUntil([&] { return GetForegroundWindow() == form_; }, 2000);
  SendKey(VK_CONTROL, false);
  if (shift) SendKey(VK_SHIFT, false);
  SendKey(static_cast<WORD>(vk), false);
  SendKey(static_cast<WORD>(vk), true);
  if (shift) SendKey(VK_SHIFT, true);
  SendKey(VK_CONTROL, true);
}

void FormProbe::Key(UINT vk) const {
  SetForegroundWindow(form_);
  WaitUntil([&] { return GetForegroundWindow() == form_; }, 2000);
  SendKey(static_cast<WORD>(vk), false);
  SendKey(static_cast<WORD>(vk), true);
}

std::string FormProbe::StatusLine() const {
  HWND status = GetDlgItem(form_, win32::kStatusLineId);
  if (!status) return {};
  wchar_t text[2048] = {};
  GetWindowTextW(status, text, 2048);
  return win32::Narrow(text);
}

std::string FormProbe::Title() const {
  wchar_t text[512] = {};
  GetWindowTextW(form_, text, 512);
  return win32::Narrow(text);
}

bool FormProbe::ChooseFromContextMenu(int x, int y, int item) const {
  POINT at{x, y};
  ClientToScreen(form_, &at);
  // The menu opens where it is asked for; the mouse, away from it, selects
  // nothing by hovering. (A right click synthesized under wine now and then
  // gets lost, so the message that the click would bring is sent instead.)
  SetCursorPos(0, 0);
  DWORD pid = 0;
  GetWindowThreadProcessId(form_, &pid);
  HWND menu = nullptr;
  // Right after a dialog has closed, the window's activation can close the
  // menu again at once: ask again then.
  for (int attempt = 0; attempt < 3 && !menu; ++attempt) {
    SetForegroundWindow(form_);
    WaitUntil([&] { return GetForegroundWindow() == form_; }, 2000);
    // The position is in screen coordinates, as this message requires. It is posted because an
    // open menu runs its own message loop, which would hold a sent message until the menu closed.
    PostMessageW(form_, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(form_), MAKELPARAM(at.x, at.y));
    WaitUntil([&] { return (menu = FindTopLevel(pid, L"#32768", nullptr)) != nullptr; }, 2000);
    if (menu) {
      Sleep(100);
      if (!IsWindowVisible(menu)) menu = nullptr;
    }
  }
  if (!menu) return false;
  // The menu's own loop takes the keys, whichever of its windows they are for.
  for (int i = 0; i <= item; ++i) {
    PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menu, WM_KEYUP, VK_DOWN, 0xC0000001);
  }
  PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
  PostMessageW(menu, WM_KEYUP, VK_RETURN, 0xC0000001);
  return WaitUntil([&] { return FindTopLevel(pid, L"#32768", nullptr) == nullptr; }, 5000);
}

void FormProbe::Drop(DWORD pid, const std::vector<std::wstring>& paths) const {
  // The drop's block as the shell makes it: DROPFILES, then the names, each
  // ended by a zero, and one zero more. The window's process reads it and
  // gives it back, so it is written into that process's memory.
  std::wstring names;
  // Two paths a and b become a\0b\0\0; the last zero ends the list.
  for (const std::wstring& path : paths) names += path + L'\0';
  names += L'\0';
  std::vector<char> block(sizeof(DROPFILES) + names.size() * sizeof(wchar_t));
  DROPFILES header{};
  // The offset is counted from the start of the block, so it holds at whatever address the other
  // process gets.
  header.pFiles = sizeof(DROPFILES);
  header.fWide = TRUE;
  std::memcpy(block.data(), &header, sizeof header);
  std::memcpy(block.data() + sizeof header, names.data(), names.size() * sizeof(wchar_t));
  HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
  if (!process) return;
  void* remote = VirtualAllocEx(process, nullptr, block.size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  // The message is posted only when the whole block has been written. If a step fails nothing is
  // dropped, and the caller sees that only by the missing effect.
  if (remote && WriteProcessMemory(process, remote, block.data(), block.size(), nullptr))
    PostMessageW(form_, WM_DROPFILES, reinterpret_cast<WPARAM>(remote), 0);
  // This closes only the handle; the memory stays allocated in the other process, where the window
  // has yet to read it.
  CloseHandle(process);
}

// The order is that of the layout's controls, so the results of two calls can be compared
// directly.
std::vector<int> FormProbe::Selections() const {
  std::vector<int> selections;
  for (const ControlLayout& c : MainFormLayout().controls)
    if (c.kind == ControlKind::ComboBox) selections.push_back(Index(c.name));
  return selections;
}

bool FormProbe::WaitForTransaction(std::string_view gauge, DWORD timeout_ms) const {
  // First the button must go disabled, which shows that the transaction has begun; otherwise the
  // idle state before it could pass for its end. The end is then an enabled button and a gauge
  // that is no longer navy.
  if (!WaitUntil([&] { return !Enabled("ButtonRead"); }, 5000)) return false;
  return WaitUntil([&] { return Enabled("ButtonRead") && Color(gauge) != RGB(0, 0, 128); }, timeout_ms);
}

}  // namespace varnix::win32test
