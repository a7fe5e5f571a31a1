// The state file on Windows. Paths are UTF-8, as everywhere in the program,
// and go to the W functions as UTF-16.
#include <windows.h>

#include "adapter/emulator_cli/state_file_io.h"

namespace varnix {
namespace {

// The first call only asks for the length and the second fills the buffer. The size is passed
// explicitly, so n counts no terminator. An empty or unconvertible path gives an empty string.
std::wstring WidePath(const std::string& path) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
  return wide;
}

// The system's words for an error code, in ASCII.
std::string ErrorText(DWORD code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
  // argument, so LocalFree has to release it. IGNORE_INSERTS leaves placeholders in a message
  // alone, as no arguments are passed for them.
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string out;
  // If no message was found, text is still null, the loop is skipped and code 5 would read "error
  // 5".
  for (const wchar_t* p = text; p && *p; ++p)
    if (*p != L'\r' && *p != L'\n') out += *p < 128 ? static_cast<char>(*p) : '?';
  if (text) LocalFree(text);
  return out.empty() ? "error " + std::to_string(code) : out;
}

// Call this right after the failing function: another Win32 call, such as CloseHandle, may replace
// the last error.
std::string LastErrorText() { return ErrorText(GetLastError()); }

}  // namespace

SmallFileRead ReadSmallFile(const std::string& path, std::size_t limit, std::string& content,
                            std::string& reason) {
  // Backup semantics let a folder open too, so that it is told apart below
  // as not a plain file rather than as a refused open.
  HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return SmallFileRead::Missing;
    reason = ErrorText(code);
    return SmallFileRead::CannotOpen;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(file);
    return SmallFileRead::NotRegular;
  }
  content.clear();
  char buffer[1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      reason = LastErrorText();
      CloseHandle(file);
      return SmallFileRead::CannotRead;
    }
    if (got == 0) break;
    content.append(buffer, got);
    // Tested after the append, so a file of exactly limit bytes is still read to its end. With a
    // limit of 4096 and full reads of 1024, a longer file stops at 5120 bytes.
    if (content.size() > limit) break;
  }
  CloseHandle(file);
  return SmallFileRead::Read;
}

bool ReplaceFileContent(const std::string& path, const std::string& content, std::string& reason) {
  const std::wstring target = WidePath(path);
  // The process id keeps two running emulators from writing the same temporary file.
  const std::wstring temp = target + L".tmp." + std::to_wstring(GetCurrentProcessId());
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    reason = LastErrorText();
    return false;
  }
  DWORD written = 0;
  // The order matters: the flush runs only once all bytes have been accepted.
  bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
            written == content.size() && FlushFileBuffers(file);
  if (!ok) reason = LastErrorText();
  // The handle was opened without sharing, so it must be closed before the move, which would
  // otherwise meet a sharing violation.
  CloseHandle(file);
  if (ok && !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    reason = LastErrorText();
    ok = false;
  }
  if (!ok) DeleteFileW(temp.c_str());
  return ok;
}

}  // namespace varnix
