#include "win32_harness.h"

#include <cstdlib>

#include "ui/win32/control_ids.h"
#include "ui/win32/win32_text.h"

namespace varnix::win32test {

using win32::Narrow;
using win32::Widen;

namespace {

constexpr UINT kSendTimeoutMs = 5000;

LRESULT Send(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  DWORD_PTR result = 0;
  SendMessageTimeoutW(hwnd, message, wparam, lparam, SMTO_NORMAL, kSendTimeoutMs, &result);
  return static_cast<LRESULT>(result);
}

std::string TextOf(HWND hwnd) {
  if (!hwnd) return {};
  const LRESULT n = Send(hwnd, WM_GETTEXTLENGTH, 0, 0);
  std::vector<wchar_t> buffer(static_cast<std::size_t>(n) + 2, L'\0');
  Send(hwnd, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
  return Narrow(buffer.data());
}

HWND FieldOf(HWND combo) { return combo ? FindWindowExW(combo, nullptr, L"Edit", nullptr) : nullptr; }

}  // namespace

std::wstring ProgramPath(const char* env, const char* build_path) {
  if (const char* set = std::getenv(env); set && *set) return Widen(set);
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
    SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  }
  std::wstring command = L"\"" + exe + L"\" " + args;
  const BOOL ok = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, capture ? TRUE : FALSE,
                                 CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info_);
  if (write_end) CloseHandle(write_end);
  if (ok && output_) {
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
    info_ = {};
  }
  // The child has gone, so the pipe has no writer left and the reader ends.
  if (reader_.joinable()) reader_.join();
  if (output_) {
    CloseHandle(output_);
    output_ = nullptr;
  }
}

bool WaitUntil(const std::function<bool()>& condition, DWORD timeout_ms) {
  const DWORD start = GetTickCount();
  while (!condition()) {
    if (GetTickCount() - start > timeout_ms) return false;
    Sleep(10);
  }
  return true;
}

HWND FormProbe::WaitForForm(DWORD timeout_ms) {
  HWND form = nullptr;
  WaitUntil(
      [&] {
        form = FindWindowW(win32::kFormClassName, L"VARNIX configuration settings");
        return form && IsWindowVisible(form);
      },
      timeout_ms);
  return form && IsWindowVisible(form) ? form : nullptr;
}

HWND FormProbe::Control(std::string_view name) const { return GetDlgItem(form_, win32::ControlId(name)); }

RECT FormProbe::ClientRect(std::string_view name) const {
  RECT r{};
  if (HWND w = Control(name)) {
    GetWindowRect(w, &r);
    MapWindowPoints(HWND_DESKTOP, form_, reinterpret_cast<POINT*>(&r), 2);
  }
  return r;
}

std::string FormProbe::Text(std::string_view name) const { return TextOf(Control(name)); }
bool FormProbe::Enabled(std::string_view name) const { return IsWindowEnabled(Control(name)) != FALSE; }
bool FormProbe::Visible(std::string_view name) const { return IsWindowVisible(Control(name)) != FALSE; }

int FormProbe::Index(std::string_view list) const {
  return static_cast<int>(Send(Control(list), CB_GETCURSEL, 0, 0));
}

int FormProbe::Count(std::string_view list) const {
  return static_cast<int>(Send(Control(list), CB_GETCOUNT, 0, 0));
}

std::string FormProbe::Entry(std::string_view list, int index) const {
  HWND w = Control(list);
  const LRESULT n = Send(w, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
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
  const std::size_t start = LOWORD(range), end = HIWORD(range);
  const std::string text = TextOf(field);
  if (start > end || end > text.size()) return {};
  return text.substr(start, end - start);
}

bool FormProbe::WaitForTransaction(std::string_view gauge, DWORD timeout_ms) const {
  if (!WaitUntil([&] { return !Enabled("ButtonRead"); }, 5000)) return false;
  return WaitUntil([&] { return Enabled("ButtonRead") && Color(gauge) != RGB(0, 0, 128); }, timeout_ms);
}

}  // namespace varnix::win32test
