// Reading and replacing files on Windows. Paths are UTF-8, as everywhere in the program,
// and go to the W functions as UTF-16.
#include <windows.h>

#include <random>

#include "platform/file_io.h"

namespace varnix {
namespace {

std::wstring WidePath(const std::string& path) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
  return wide;
}

// The system's words for an error code, in ASCII.
std::string ErrorText(DWORD code) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string out;
  for (const wchar_t* p = text; p && *p; ++p)
    if (*p != L'\r' && *p != L'\n') out += *p < 128 ? static_cast<char>(*p) : '?';
  if (text) LocalFree(text);
  return out.empty() ? "error " + std::to_string(code) : out;
}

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
    if (content.size() > limit) break;
  }
  CloseHandle(file);
  return SmallFileRead::Read;
}

namespace {

constexpr const char* kNotRegular = "not a regular file (only a regular file or a new name is replaced)";
// The longest name of one folder entry, in UTF-16 units.
constexpr std::size_t kNameMax = 255;

std::wstring::size_type LastSeparator(const std::wstring& path) { return path.find_last_of(L"\\/"); }

std::wstring FolderOf(const std::wstring& path) {
  const auto at = LastSeparator(path);
  return at == std::wstring::npos ? L"." : path.substr(0, at == 0 ? 1 : at);
}

// What stands at path now: false with reason set when it must not be
// replaced (a folder, a device such as NUL or COM1, a pipe).
bool ReplaceableTarget(const std::wstring& path, bool& exists, std::string& reason) {
  exists = false;
  if (path.empty()) {
    reason = "no file name";
    return false;
  }
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    // A missing folder too: the folder check or the creation tells it.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
    reason = ErrorText(code);
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    reason = kNotRegular;
    return false;
  }
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    const bool disk = GetFileType(file) == FILE_TYPE_DISK;
    CloseHandle(file);
    if (!disk) {
      reason = kNotRegular;
      return false;
    }
  }
  exists = true;
  return true;
}

}  // namespace

bool CanReplaceFile(const std::string& path, std::string& reason) {
  const std::wstring target = WidePath(path);
  bool exists = false;
  if (!ReplaceableTarget(target, exists, reason)) return false;
  const std::wstring folder = FolderOf(target);
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    const auto slash = path.find_last_of("\\/");
    reason = "the folder " + (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + " does not exist";
    return false;
  }
  return true;
}

bool ReplaceFileContent(const std::string& path, const std::string& content, std::string& reason, int) {
  const std::wstring target = WidePath(path);
  bool exists = false;
  if (!ReplaceableTarget(target, exists, reason)) return false;
  // Made exclusively (CREATE_NEW fails on anything already there, a link
  // among them), with an unpredictable name no longer than an entry may be.
  const auto at = LastSeparator(target);
  const std::wstring folder = at == std::wstring::npos ? L"" : target.substr(0, at + 1);
  const std::wstring name = at == std::wstring::npos ? target : target.substr(at + 1);
  std::mt19937 random(std::random_device{}());
  std::wstring temp;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    std::wstring suffix = L".";
    for (int i = 0; i < 8; ++i) suffix += static_cast<wchar_t>(L'a' + random() % 26);
    suffix += L".tmp";
    temp = folder + name.substr(0, kNameMax - suffix.size()) + suffix;
    file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) {
    reason = LastErrorText();
    return false;
  }
  DWORD written = 0;
  bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
            written == content.size() && FlushFileBuffers(file);
  if (!ok) reason = LastErrorText();
  CloseHandle(file);
  // Over an existing file, ReplaceFileW keeps its attributes and security
  // (its permissions); a new name, or a replacement the system cannot make
  // that way, is a plain move.
  if (ok && !(exists && ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                     nullptr, nullptr)) &&
      !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    reason = LastErrorText();
    ok = false;
  }
  if (!ok) DeleteFileW(temp.c_str());
  return ok;
}

}  // namespace varnix
