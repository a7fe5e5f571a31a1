#include "platform/program_location.h"

#include <windows.h>

#include <filesystem>
#include <vector>

namespace varnix {

std::string ProgramFolder() {
  std::vector<wchar_t> name(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return "";
    if (n < name.size()) break;
    name.resize(name.size() * 2);  // a long path: try again with room for it
  }
  const std::u8string folder = std::filesystem::path(name.data()).parent_path().u8string();
  return std::string(folder.begin(), folder.end());
}

}  // namespace varnix
