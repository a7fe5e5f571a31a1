/*
 * Keeps the emulator's image in a small text file through the Win32 file API. Formatting and
 * parsing work on strings alone, and the parser accepts just what the formatter produces; loading
 * and saving put file handling around them. Paths come in as UTF-8 and are widened for the
 * wide-character calls. Failures are reported as a result plus a message that carries the system's
 * own error text.
 */
#include "adapter/win32_emulator/win32_state_file.h"

#include <windows.h>

#include <vector>

#include "adapter/win32_emulator/win32_emulator_options.h"

namespace varnix {
namespace {

constexpr const char* kHeader = "varnix-emulator state 1";
constexpr DWORD kMaxFileBytes = 4096;  // far above the 57 bytes of a state file

// The first call only measures, the second fills the buffer. The length is passed explicitly, so
// no terminator is counted. An empty path or a failed conversion gives an empty string.
std::wstring WidePath(const std::string& path) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
  return wide;
}

std::string LastErrorText() {
  wchar_t* text = nullptr;
  // Fetched before FormatMessageW, which may set the last error itself; the fallback text needs
  // the original code.
  const DWORD code = GetLastError();
  // With ALLOCATE_BUFFER the call stores a pointer to memory it allocates, so it gets the address
  // of text under a cast, and LocalFree must release the result.
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string out;
  // System messages end in a line break, which is dropped to keep the error on one line.
  for (const wchar_t* p = text; p && *p; ++p)
    if (*p != L'\r' && *p != L'\n') out += *p < 128 ? static_cast<char>(*p) : '?';
  if (text) LocalFree(text);
  return out.empty() ? "error " + std::to_string(code) : out;
}

}  // namespace

std::string FormatWin32StateFile(const Image& image) {
  return std::string(kHeader) + "\n" + HexFromImage(image) + "\n";
}

std::optional<Image> ParseWin32StateFile(const std::string& content) {
  const std::string head = std::string(kHeader) + "\n";
  // The size must match exactly: 24 bytes of header line, 32 digits and a newline, 57 in all.
  // Testing it first also makes substr and back() valid.
  if (content.size() != head.size() + 33 || content.compare(0, head.size(), head) != 0 || content.back() != '\n')
    return std::nullopt;
  const std::string hex = content.substr(head.size(), 32);
  auto image = ImageFromHex(hex);
  if (!image || HexFromImage(*image) != hex) return std::nullopt;  // lower case only
  return image;
}

Win32StateLoad LoadWin32StateFile(const std::string& path, Image& image, std::string& error) {
  HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // Only an absent file counts as missing. Other failures, an absent directory among them, are
    // refused.
    if (code == ERROR_FILE_NOT_FOUND) return Win32StateLoad::Missing;
    // LastErrorText asks for the last error again, so the code is put back for it.
    SetLastError(code);
    error = "cannot read the state file " + path + ": " + LastErrorText();
    return Win32StateLoad::Refused;
  }
  // A file longer than the buffer is cut at 4097 bytes, which the parser's exact size check
  // refuses anyway.
  std::vector<char> buffer(kMaxFileBytes + 1);
  DWORD got = 0;
  const BOOL ok = ReadFile(file, buffer.data(), kMaxFileBytes + 1, &got, nullptr);
  CloseHandle(file);
  if (!ok) {
    error = "cannot read the state file " + path + ": " + LastErrorText();
    return Win32StateLoad::Refused;
  }
  auto parsed = ParseWin32StateFile(std::string(buffer.data(), got));
  if (!parsed) {
    error = path + " is not a state file of this emulator; it is left untouched";
    return Win32StateLoad::Refused;
  }
  image = *parsed;
  return Win32StateLoad::Loaded;
}

bool SaveWin32StateFile(const std::string& path, const Image& image, std::string& error) {
  const std::wstring target = WidePath(path);
  // A name in the same directory keeps both files on one volume, where the move is a rename.
  const std::wstring temp = target + L".new";
  const std::string content = FormatWin32StateFile(image);
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot write the state file " + path + ": " + LastErrorText();
    return false;
  }
  DWORD written = 0;
  bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
            written == content.size() && FlushFileBuffers(file);
  if (!ok) error = "cannot write the state file " + path + ": " + LastErrorText();
  // The file was opened without sharing, so the handle must be closed before the move or the
  // deletion can get at it.
  CloseHandle(file);
  if (ok && !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = "cannot replace the state file " + path + ": " + LastErrorText();
    ok = false;
  }
  if (!ok) DeleteFileW(temp.c_str());
  return ok;
}

}  // namespace varnix
